/*
 * Undoes the nested base64 layers of the values a client sends, so that tests can compare plain
 * content. A table is decoded from the outside in: each element of its array is decoded to a
 * joined text, that text is split at its separators, and the parts are decoded again. Splitting
 * before the inner decoding is unambiguous because the standard base64 alphabet has no comma,
 * semicolon or colon. A layer that does not fit makes the whole reading absent instead of partial.
 */
#include "Kx/Server/Tests/Peer/ServicePeerDecoding.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"

namespace kx::testing {

namespace service_peer_decoding_detail {
namespace {

// Returns at least one part and keeps empty ones: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// A list joined with a separator that also ends it, always.
std::optional<std::vector<std::string>> terminatedList(std::string_view text, char separator) {
    if (text.empty() || text.back() != separator) return std::nullopt;
    auto parts = splitOn(text.substr(0, text.size() - 1), separator);
    // A separator alone means a list without items, not one with an empty item. By contrast "a;b;"
    // gives two items, ";;" gives two empty ones, and an empty text fails above for lack of its
    // terminator.
    if (parts.size() == 1 && parts.front().empty() && text.size() == 1) return std::vector<std::string>{};
    return parts;
}

std::optional<std::vector<std::string>> plainList(std::string_view text) {
    std::vector<std::string> out;
    // Without this check splitOn() would return one empty part, and an empty list would read as
    // one empty item.
    if (text.empty()) return out;
    for (const auto& part : splitOn(text, ',')) {
        auto plain = servicePeerPlain(part);
        if (!plain) return std::nullopt;
        out.push_back(std::move(*plain));
    }
    return out;
}

std::optional<ServicePeerAttachment> attachmentOf(std::string_view text) {
    // An empty text stands for an attachment with all fields empty. Any other text needs exactly
    // three parts: "YQ==:Yg==:Yw==" gives the name "a", the type "b" and the data "c".
    if (text.empty()) return ServicePeerAttachment{};
    const auto parts = splitOn(text, ':');
    if (parts.size() != 3) return std::nullopt;
    auto name = servicePeerPlain(parts[0]);
    auto type = servicePeerPlain(parts[1]);
    auto data = carrowin::base64Decoded(parts[2]);
    if (!name || !type || !data) return std::nullopt;
    return ServicePeerAttachment{std::move(*name), std::move(*type), std::move(*data)};
}

} // namespace
} // namespace service_peer_decoding_detail

std::optional<std::string> servicePeerPlain(std::string_view encoded) {
    auto bytes = carrowin::base64Decoded(encoded);
    if (!bytes) return std::nullopt;
    // Passing the size keeps zero bytes inside the text, where a plain C string would end at the
    // first one.
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::optional<std::string> servicePeerPlain(const std::string& encoded) {
    return servicePeerPlain(std::string_view(encoded));
}

std::optional<std::string> servicePeerPlain(const char* encoded) { return servicePeerPlain(std::string_view(encoded)); }

std::optional<std::string> servicePeerPlain(const platform::Value& encoded) {
    if (encoded.type() != platform::Value::Type::string) return std::nullopt;
    return servicePeerPlain(*encoded.asString());
}

std::optional<PersistDataRecord> servicePeerRecord(const platform::Value& array) {
    if (!array.array()) return std::nullopt;
    PersistDataRecord record;
    for (const auto& element : *array.array()) {
        const auto* members = element.dictionary();
        // Two members with both names present means that no other member can be there.
        if (!members || members->size() != 2 || !members->contains("header") || !members->contains("value")) {
            return std::nullopt;
        }
        auto header = servicePeerPlain(members->at("header"));
        auto value = servicePeerPlain(members->at("value"));
        if (!header || !value) return std::nullopt;
        // Pairs are appended in array order, and repeated headers are kept. An empty array gives
        // an empty record, which is not the same as an absent one.
        record.push_back({std::move(*header), std::move(*value)});
    }
    return record;
}

std::optional<ServicePeerTable> servicePeerTable(const platform::Value& table) {
    namespace detail = service_peer_decoding_detail;
    const auto* texts = table.array();
    if (!texts || (texts->size() != 3 && texts->size() != 4)) return std::nullopt;
    ServicePeerTable out;
    const auto& nameText = texts->at(0);
    if (nameText.type() != platform::Value::Type::string) return std::nullopt;
    // An empty name is accepted as it stands and leaves out.name empty. Any other name has to
    // decode.
    if (!nameText.asString()->empty()) {
        auto name = servicePeerPlain(nameText);
        if (!name) return std::nullopt;
        out.name = *name;
    }
    auto columnText = servicePeerPlain(texts->at(1));
    auto rowText = servicePeerPlain(texts->at(2));
    if (!columnText || !rowText) return std::nullopt;
    out.columnText = *columnText;
    out.rowText = *rowText;
    auto columns = detail::plainList(*columnText);
    // Rows end with a semicolon each, while columns and cells are merely separated by commas. The
    // row text "YQ==,Yg==;Yw==;" gives the rows "a", "b" and "c". The number of cells is not
    // compared with the number of columns.
    auto rows = detail::terminatedList(*rowText, ';');
    if (!columns || !rows) return std::nullopt;
    out.columns = std::move(*columns);
    for (const auto& row : *rows) {
        auto cells = detail::plainList(row);
        if (!cells) return std::nullopt;
        out.rows.push_back(std::move(*cells));
    }
    // With three elements attachmentText stays unset, which tells a table without attachments from
    // one whose attachment list is empty.
    if (texts->size() == 4) {
        auto attachmentText = servicePeerPlain(texts->at(3));
        if (!attachmentText) return std::nullopt;
        out.attachmentText = *attachmentText;
        auto products = detail::terminatedList(*attachmentText, ';');
        if (!products) return std::nullopt;
        for (const auto& product : *products) {
            std::vector<ServicePeerAttachment> attachments;
            // A product with an empty text has no attachments: "YQ==:Yg==:Yw==;;" gives two
            // products, the first with one attachment and the second with none.
            if (!product.empty()) {
                for (const auto& text : detail::splitOn(product, ',')) {
                    auto attachment = detail::attachmentOf(text);
                    if (!attachment) return std::nullopt;
                    attachments.push_back(std::move(*attachment));
                }
            }
            out.attachments.push_back(std::move(attachments));
        }
    }
    return out;
}

} // namespace kx::testing
