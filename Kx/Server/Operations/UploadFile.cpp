/*
 * Sends a file's bytes as the raw request body, with the method name, login, file name and size
 * carried in header fields instead of call parameters. The manager calls build an operation,
 * install its completion handlers and then execute it, in that order. The login is looked up when
 * the header fields are built, not when the operation is created, so building them can still
 * throw. A description asks for the same fields with the login hidden, which does not throw for a
 * missing login.
 */
#include "Kx/Server/Operations/UploadFile.hpp"

#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/Operations/OLMCallForms.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace kx {

namespace upload_file_detail {
namespace {

std::string b64(std::string_view text) { return carrowin::base64(text); }

// The two login fields a raw upload sends. The request is built after the
// login check, but the login may be gone by then: the call then fails as
// the check would have, and nothing is sent. Hidden fields are placeholders
// only and never fail, so a description can always be written.
std::pair<std::string, std::string> loginPair(bool hidePasswordValue) {
    const auto fields = OLMServerManager::defaultManager().getBase64LoginInfo(hidePasswordValue);
    if (fields.size() >= 2) return {fields[0], fields[1]};
    if (hidePasswordValue) return {"Login", "Password"};
    // Both paths throw. The fallback error covers the case where the fresh check finds nothing
    // wrong although the fields just read were too few.
    throw OLMServerManager::defaultManager().checkLoginInfo().value_or(
        OLMError::emptyUsernameOrPassword("Credentials not set. Please fill log in info"));
}

// A random (version 4) UUID in upper-case canonical form.
std::string newRequestId() {
    // One generator per thread, seeded on that thread's first use, so concurrent calls need no
    // lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    uint8_t bytes[16];
    for (size_t i = 0; i < 16; i += 8) {
        // Two 64-bit words fill the 16 bytes, eight from each, lowest byte first.
        const uint64_t word = generator();
        for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    // The high half of byte 6 becomes the version digit 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become binary 10, so its first digit is 8, 9, A or B: 0xFF turns
    // into 0xBF and 0x00 into 0x80.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Reads in blocks of up to 64 KiB until end of file. An empty file is a success with empty data;
// an open or read failure returns the system error and drops what was read so far.
platform::Result<platform::Data> readWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(platform::Error::fromErrno());
    platform::Data content;
    char buffer[65536];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0) {
            // A signal interrupted the read before any byte arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            // Taken before close, which may overwrite errno.
            const auto error = platform::Error::fromErrno();
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return content;
}

// Writes the fields as a bracketed list: A=1 and B=2 become ["A": "1", "B": "2"], and no fields
// become [:]. Text longer than the opening bracket means a field came before, hence the comma.
// Quotes inside values are not escaped.
std::string fieldsText(const HeaderFields& fields) {
    std::string text = "[";
    for (const auto& [name, value] : fields) {
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\": \"" + value + "\"";
    }
    return text + (fields.empty() ? ":]" : "]");
}

} // namespace
} // namespace upload_file_detail

std::shared_ptr<UploadDatabaseOperation> UploadDatabaseOperation::create(std::string filename, platform::Data content,
                                                                         HeaderFields headers) {
    return std::shared_ptr<UploadDatabaseOperation>(
        new UploadDatabaseOperation(std::move(filename), std::move(content), std::move(headers)));
}

UploadDatabaseOperation::UploadDatabaseOperation(std::string filename, platform::Data content, HeaderFields headers)
    : OLMServerOperation("quillbox.uploadDatabase", AcceptType::xml),
      filename_(std::move(filename)),
      content_(std::move(content)),
      headers_(std::move(headers)) {}

// The flag changes nothing here, since the login travels in the header fields.
std::optional<platform::Data> UploadDatabaseOperation::body(bool) { return content_; }

std::optional<HeaderFields> UploadDatabaseOperation::getAdditionalHeaderFields(bool hidePasswordValue) {
    // Runs before the caller's fields are merged, so a missing login throws even if headers_
    // supplies its own login fields.
    const auto [login, password] = upload_file_detail::loginPair(hidePasswordValue);
    HeaderFields fields{
        {"Qbx-Methodname", "quillbox.uploadDatabase"},
        {"Qbx-Login", login},
        {"Qbx-Password", password},
        {"Qbx-Filename", upload_file_detail::b64(filename_)},
        {"Qbx-Filesize", std::to_string(content_.size())},
    };
    // The caller's fields win over the built ones of the same name.
    for (const auto& [name, value] : headers_) {
        // Named again: clang before 16 cannot capture a structured binding.
        const auto& fieldName = name;
        // Names must match exactly, including case. The search also sees fields added earlier in
        // this loop, so if headers_ repeats a name, the last value stays in the first one's place.
        auto existing =
            std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == fieldName; });
        if (existing != fields.end()) {
            existing->second = value;
        } else {
            fields.emplace_back(name, value);
        }
    }
    return fields;
}

std::shared_ptr<UploadFileOperation> UploadFileOperation::create(std::string filename, platform::Data content,
                                                                 std::string filetype,
                                                                 std::optional<std::string> version,
                                                                 std::optional<std::string> eventId) {
    return std::shared_ptr<UploadFileOperation>(new UploadFileOperation(
        std::move(filename), std::move(content), std::move(filetype), std::move(version), std::move(eventId)));
}

UploadFileOperation::UploadFileOperation(std::string filename, platform::Data content, std::string filetype,
                                         std::optional<std::string> version, std::optional<std::string> eventId)
    : OLMServerOperation("olm.uploadFile", AcceptType::xml),
      filename_(std::move(filename)),
      content_(std::move(content)),
      filetype_(std::move(filetype)),
      version_(std::move(version)),
      eventId_(std::move(eventId)) {}

std::optional<platform::Data> UploadFileOperation::body(bool) { return content_; }

// Each call makes a new request id, so the id in a description is not the one that was sent.
std::optional<HeaderFields> UploadFileOperation::getAdditionalHeaderFields(bool hidePasswordValue) {
    using upload_file_detail::b64;
    const auto [login, password] = upload_file_detail::loginPair(hidePasswordValue);
    HeaderFields fields{
        {"Olm-Methodname", "olm.uploadFile"},
        {"Olm-Login", login},
        {"Olm-Password", password},
        {"Olm-Request-Id", upload_file_detail::newRequestId()},
        {"Olm-Filename", b64(filename_)},
        {"Olm-File-Type", b64(filetype_)},
        {"Olm-File-Size", std::to_string(content_.size())},
    };
    // The version goes out as plain text, while the event id, file name and type are base64. An
    // absent optional leaves its field out altogether.
    if (version_) fields.emplace_back("Olm-Version", *version_);
    if (eventId_) fields.emplace_back("Olm-Event-Id", b64(*eventId_));
    return fields;
}

std::string UploadFileOperation::description() {
    return "UploadFileOperation: \"" + filename_ + "\", headers:\n" +
           upload_file_detail::fieldsText(*getAdditionalHeaderFields(true));
}

void OLMServerManager::upload(const std::string& database, const std::filesystem::path& url,
                              const std::optional<HeaderFields>& headers, OLMCompletion<void> complete) {
    // The whole file is read into memory on the calling thread before anything is queued, so a
    // large file blocks the caller.
    auto content = upload_file_detail::readWholeFile(url);
    if (!content) {
        // An unreadable file is reported, not announced as an empty upload.
        platform::DispatchQueue::main()->async([complete = std::move(complete), error = content.error()] {
            // The completion may be empty. It runs later from the main queue, not inside this
            // call.
            if (complete) complete(std::unexpected(error));
        });
        return;
    }
    auto operation = UploadDatabaseOperation::create(database, std::move(*content), headers.value_or(HeaderFields{}));
    // Handlers go in before execute, so that no outcome can arrive without them.
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

void OLMServerManager::uploadFile(const std::string& name, const std::optional<std::string>& version,
                                  const std::optional<std::string>& filetype,
                                  const std::optional<std::string>& eventId, const platform::Data& content,
                                  OLMCompletion<void> complete) {
    // A missing file type is sent as "database".
    auto operation = UploadFileOperation::create(name, content, filetype.value_or("database"), version, eventId);
    installOLMHandlers(operation, std::move(complete));
    defaultManager().execute(operation);
}

platform::Task<void> OLMServerManager::uploadFile(const std::string& name, const std::optional<std::string>& version,
                                                  const std::optional<std::string>& filetype,
                                                  const std::optional<std::string>& eventId,
                                                  const platform::Data& content) {
    // The arguments are captured by value, so the call does not depend on the caller's references
    // when the lambda runs.
    return awaitOLMCall<void>([name, version, filetype, eventId, content](OLMCompletion<void> done) {
        uploadFile(name, version, filetype, eventId, content, std::move(done));
    });
}

} // namespace kx
