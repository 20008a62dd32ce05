/*
 * Uploads a data source's rows, products and attachments in one call, in a full form and in a
 * shorter one that returns a transaction ID. Both forms use the same service method and the same
 * positions in the parameter list, so the shorter one fills what it lacks with empty strings. The
 * tables are flattened into delimited text whose cells are base64, and each finished text is
 * encoded once more. The data source is read when the parameters are built, not when the operation
 * is created, so its content must stay valid and unchanged until then. The reply is then judged by
 * each form's own parseServerResponse.
 */
#include "Kx/Server/Operations/SendMultimapping.hpp"

#include "Kx/CarrowinFoundation/AppInfo.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Kx/Server/Operations/OLMParams.hpp"

#include <filesystem>

namespace kx {

namespace send_multimapping_detail {
namespace {

constexpr const char* kMethod = "quillbox.send_multimapping";

std::string b64(std::string_view text) { return carrowin::base64(text); }

// Base64 never contains a comma, semicolon or colon, so these can serve as separators whatever the
// cells hold. The texts "a" and "b" give YQ==,Yg==.
std::string joinedB64(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        // An empty first text leaves the output empty, so emptiness alone cannot tell whether a
        // comma is due; the address test can. The texts "" and "a" give ,YQ== and the column
        // positions hold.
        if (!out.empty() || &text != &texts.front()) out += ',';
        out += b64(text);
    }
    return out;
}

// The data source must not report a negative count; one that does is read
// as having nothing.
int64_t countOf(int64_t reported) { return reported < 0 ? 0 : reported; }

// Gives name:type:data, each part base64. An attachment without a file name gives an empty text,
// even if it has data.
std::string attachmentText(const SendMultimappingAttachment& attachment) {
    if (attachment.fileName.empty()) return {};
    // Only the last path component is sent: "photos/a.jpg" goes out as "a.jpg".
    const auto name = std::filesystem::path(attachment.fileName).filename().string();
    return b64(name) + ":" + b64(attachment.type) + ":" +
           carrowin::base64(std::string_view(reinterpret_cast<const char*>(attachment.data.data()),
                                             attachment.data.size()));
}

// Returns two tables: the main one with an empty name, columns and rows, and "products" with a
// fourth text for the attachments.
KxXMLRPCValue tablesOf(const SendMultimappingDataSource& source) {
    const auto columns = joinedB64(source.columnNames());
    std::string rows;
    // The count is read once, before the loop. Each row ends with a semicolon, so two rows holding
    // "a" and "b" give YQ==;Yg==; with the final semicolon kept.
    for (int64_t index = 0, count = countOf(source.rowCount()); index < count; ++index) {
        rows += joinedB64(source.row(index)) + ";";
    }
    // A table without rows is sent as a single semicolon, never as an empty text.
    if (rows.empty()) rows = ";";
    const auto productColumns = joinedB64(source.productColumnNames());
    std::string productRows;
    for (int64_t index = 0, count = countOf(source.productCount()); index < count; ++index) {
        productRows += joinedB64(source.productRow(index)) + ";";
    }
    if (productRows.empty()) productRows = ";";
    std::string attachments;
    // Walks the products in the same order as the rows above, so the nth group belongs to the nth
    // product. One without attachments still adds its semicolon: if only the second of three has
    // one, the text is a semicolon, the attachment, then two semicolons.
    for (int64_t index = 0, count = countOf(source.productCount()); index < count; ++index) {
        std::string product;
        bool first = true;
        for (const auto& attachment : source.productAttachments(index)) {
            // A flag, not the text's emptiness, decides on the comma, because an unnamed
            // attachment adds nothing yet keeps its place.
            if (!first) product += ',';
            first = false;
            product += attachmentText(attachment);
        }
        attachments += product + ";";
    }
    if (attachments.empty()) attachments = ";";
    // The texts are encoded a second time here, over cells that are already base64, so a reader
    // must decode twice.
    return KxXMLRPCValue::Array{
        KxXMLRPCValue::Array{"", b64(columns), b64(rows)},
        KxXMLRPCValue::Array{b64("products"), b64(productColumns), b64(productRows), b64(attachments)}};
}

// An absent text and an empty one look the same to the service.
std::string optionalB64(const std::optional<std::string>& text) { return text ? b64(*text) : std::string(); }

} // namespace
} // namespace send_multimapping_detail

// Returns a shared pointer because installOLMHandlers takes a weak reference from it.
std::shared_ptr<SendMultimappingOperation> SendMultimappingOperation::create(
    std::shared_ptr<SendMultimappingDataSource> dataSource, std::string name, std::optional<std::string> scannerSerial,
    int64_t seqNum, std::optional<std::string> email, std::optional<std::string> notes,
    std::optional<std::string> deviceName) {
    return std::shared_ptr<SendMultimappingOperation>(
        new SendMultimappingOperation(std::move(dataSource), std::move(name), std::move(scannerSerial), seqNum,
                                      std::move(email), std::move(notes), std::move(deviceName)));
}

// The unique ID is read once here, so building the parameters again for the same operation gives
// the same value.
SendMultimappingOperation::SendMultimappingOperation(std::shared_ptr<SendMultimappingDataSource> dataSource,
                                                     std::string name, std::optional<std::string> scannerSerial,
                                                     int64_t seqNum, std::optional<std::string> email,
                                                     std::optional<std::string> notes,
                                                     std::optional<std::string> deviceName)
    : OLMServerOperation(send_multimapping_detail::kMethod, AcceptType::xml),
      dataSource_(std::move(dataSource)),
      name_(std::move(name)),
      scannerSerial_(std::move(scannerSerial)),
      seqNum_(seqNum),
      clientHash_(carrowin::AppInfo::uniqueID()),
      email_(std::move(email)),
      notes_(std::move(notes)),
      deviceName_(std::move(deviceName)) {}

// The data source must not be null: it is dereferenced here and in getParams without a check.
std::optional<HeaderFields> SendMultimappingOperation::getAdditionalHeaderFields(bool) {
    return dataSource_->headerFields();
}

std::vector<KxXMLRPCValue> SendMultimappingOperation::getParams(bool hidePasswordValue) const {
    namespace detail = send_multimapping_detail;
    std::vector<KxXMLRPCValue> params;
    // This list opens with the login fields and not with a version, so olmVersionAndLogin does not
    // fit.
    appendOLMLogin(params, hidePasswordValue);
    params.emplace_back(detail::b64(name_));
    params.push_back(detail::tablesOf(*dataSource_));
    // Parameters go by position, so an absent value must still take its place as an empty string.
    params.emplace_back(detail::optionalB64(scannerSerial_));
    // The number is sent as base64 of its decimal text: 7 becomes Nw==.
    params.emplace_back(detail::b64(std::to_string(seqNum_)));
    params.emplace_back(detail::b64(clientHash_));
    params.emplace_back("1.1");
    params.emplace_back(detail::optionalB64(email_));
    params.emplace_back(detail::optionalB64(notes_));
    // Both an absent and an empty name fall back to the app's device name, unlike the other
    // optional texts, which are sent empty.
    params.emplace_back(detail::b64(deviceName_ && !deviceName_->empty() ? *deviceName_
                                                                        : carrowin::AppInfo::deviceName()));
    return params;
}

// A text reply is the service's error message. Any other reply, even none, counts as success.
void SendMultimappingOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    if (response && response->isText()) throw OLMError::serverMessage(*response);
}

std::shared_ptr<SendMultimappingHalvexOperation> SendMultimappingHalvexOperation::create(
    std::shared_ptr<SendMultimappingDataSource> dataSource, std::string name) {
    return std::shared_ptr<SendMultimappingHalvexOperation>(
        new SendMultimappingHalvexOperation(std::move(dataSource), std::move(name)));
}

SendMultimappingHalvexOperation::SendMultimappingHalvexOperation(
    std::shared_ptr<SendMultimappingDataSource> dataSource, std::string name)
    : OLMServerOperation(send_multimapping_detail::kMethod, AcceptType::xml),
      dataSource_(std::move(dataSource)),
      name_(std::move(name)) {}

std::optional<HeaderFields> SendMultimappingHalvexOperation::getAdditionalHeaderFields(bool) {
    return dataSource_->headerFields();
}

std::vector<KxXMLRPCValue> SendMultimappingHalvexOperation::getParams(bool hidePasswordValue) const {
    namespace detail = send_multimapping_detail;
    std::vector<KxXMLRPCValue> params;
    appendOLMLogin(params, hidePasswordValue);
    params.emplace_back(detail::b64(name_));
    params.push_back(detail::tablesOf(*dataSource_));
    // These two hold the places of the scanner serial and the sequence number, and the two after
    // "1.1" those of the e-mail and the notes.
    params.emplace_back("");
    params.emplace_back("");
    params.emplace_back(detail::b64(carrowin::AppInfo::uniqueID()));
    params.emplace_back("1.1");
    params.emplace_back("");
    params.emplace_back("");
    params.emplace_back(detail::b64(carrowin::AppInfo::deviceName()));
    return params;
}

void SendMultimappingHalvexOperation::parseServerResponse(const std::optional<ServerValue>& response) {
    // Must come first, so that the service's own message reaches the caller and not the general
    // failure below.
    if (response && response->isText()) throw OLMError::serverMessage(*response);
    // No reply becomes an empty list, which fails the size test; that test also guards both index
    // accesses. Only a pair of "Success" and a text passes, so "Success" alone is a failure.
    const auto elements = response ? response->elements() : ServerValue::Elements();
    if (elements.size() == 2 && elements[0].textEquals("Success") && elements[1].isText()) {
        transactionID_ = *elements[1].text();
        return;
    }
    throw OLMError::otherError("Uploading response failure");
}

void OLMServerManager::sendMultimapping(const std::string& name, int64_t seqNum,
                                        const std::optional<std::string>& scannerSerial,
                                        const std::optional<std::string>& email,
                                        const std::optional<std::string>& notes,
                                        const std::optional<std::string>& deviceName,
                                        std::shared_ptr<SendMultimappingDataSource> dataSource,
                                        OLMCompletion<void> complete) {
    // The sequence number and the scanner serial swap places between this method's parameters and
    // those of create.
    auto operation = SendMultimappingOperation::create(std::move(dataSource), name, scannerSerial, seqNum, email,
                                                       notes, deviceName);
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::sendHalvexTransaction(const std::string& name,
                                             std::shared_ptr<SendMultimappingDataSource> dataSource,
                                             OLMCompletion<ServerText> complete) {
    auto operation = SendMultimappingHalvexOperation::create(std::move(dataSource), name);
    // The ID is read when the success handler runs, after the reply has been parsed; read at this
    // point it would not be set yet.
    installOLMHandlers<ServerText>(operation, std::move(complete),
                                    [](const SendMultimappingHalvexOperation& op) { return op.transactionID(); });
    defaultManager().execute(operation);
}

} // namespace kx
