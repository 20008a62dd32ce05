/*
 * Handles libcurl's callbacks for one request and decides what becomes of each response. Header
 * lines are gathered until the blank line; then an interim response is passed over, a redirect to
 * an https address stops the transfer, a status outside 200 to 299 refuses it, and anything else
 * lets the body flow to the request. When the transfer ends, it is either started again at the
 * redirect's target on the same handle or its result is posted to the main queue. The request is
 * held weakly, so callbacks must cope with its absence.
 */
#include "Kx/Server/OLMServerRequestDelegate.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/Server/OLMServerRequest.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>

namespace kx {

namespace kx_olm_server_request_delegate_detail {
namespace {

void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "OLMServerManager", function, line);
}

// The casts matter because std::isspace is undefined for negative values, which a plain char gives
// for bytes above 0x7F.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Returns the first match or null. The pointer leads into the given vector, so it must not be kept
// past the next status line, which clears the fields.
const kx::ServerText* field(const std::vector<std::pair<kx::ServerText, kx::ServerText>>& fields,
                            std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (kx::sameFieldName(key.wholeUnmasked(), name)) return &value;
    }
    return nullptr;
}

// A parameter of a field value such as `text/xml; charset=utf-8`.
std::optional<std::string> parameter(const std::string& value, std::string_view name) {
    // Begins at the first ';', so the main value is never taken for a parameter. For `text/xml;
    // charset="utf-8"` and the name charset, the part is `charset="utf-8"` and the result is
    // `utf-8`.
    size_t start = value.find(';');
    while (start != std::string::npos) {
        const size_t end = value.find(';', start + 1);
        const auto part = trimmed(std::string_view(value).substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        const auto equals = part.find('=');
        if (equals != std::string::npos && kx::sameFieldName(trimmed(part.substr(0, equals)), name)) {
            auto result = trimmed(part.substr(equals + 1));
            // The length test keeps a lone quote from counting as both ends, where size() - 2
            // would wrap.
            if (result.size() >= 2 && result.front() == '"' && result.back() == '"') result = result.substr(1, result.size() - 2);
            return result;
        }
        start = end;
    }
    return std::nullopt;
}

} // namespace
} // namespace kx_olm_server_request_delegate_detail

OLMServerRequestDelegate::OLMServerRequestDelegate() : easy_(curl_easy_init()) {}

// curl does not copy header lists, so the handle that refers to them is cleaned up before they are
// freed.
OLMServerRequestDelegate::~OLMServerRequestDelegate() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList);
    curl_slist_free_all(bodilessHeaderList);
}

// The delegate can outlive its request; log lines then get these placeholders.
std::pair<std::string, int64_t> OLMServerRequestDelegate::methodAndUid() const {
    if (auto request = olmServerRequest.lock()) return {request->operation()->method(), request->operation()->uid()};
    return {"???", -1};
}

// curl calls this once per header line, including the status line and the closing blank line. The
// text has no terminating zero, hence the view with a length. Returning anything but that length
// aborts the transfer with a write error, which is how redirects and refusals stop it.
size_t OLMServerRequestDelegate::onHeader(char* text, size_t size, size_t count, void* self) {
    auto& delegate = *static_cast<OLMServerRequestDelegate*>(self);
    const size_t length = size * count;
    const std::string_view line(text, length);
    if (line.starts_with("HTTP/")) {
        // One transfer can bring several responses, such as a 100 before the final one; only the
        // fields of the latest may count.
        delegate.responseFields_.clear();
        const auto space = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the space is at 8 and the three characters from 9 give 404.
        // Without a space the status is 0, which is later refused.
        delegate.status_ = space == std::string_view::npos ? 0 : std::atoll(std::string(line.substr(space + 1, 3)).c_str());
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // An interim response is not the answer; the final one follows on the same transfer with
        // its own status line.
        if (delegate.status_ >= 100 && delegate.status_ < 200) return length;
        // The redirect's own body is not wanted: the transfer stops here and
        // starts again at the new place.
        if (delegate.followsRedirect()) return 0;
        delegate.responseReceived();
        // A refused response ends the transfer here, before its body.
        return delegate.refused_ ? 0 : length;
    }
    // Only the first colon separates, so a value such as a URL keeps its own colons. A line
    // without one is ignored.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        delegate.responseFields_.emplace_back(
            ServerText(kx_olm_server_request_delegate_detail::trimmed(line.substr(0, colon))),
            ServerText(kx_olm_server_request_delegate_detail::trimmed(line.substr(colon + 1))));
    }
    return length;
}

// Runs at the blank line of a final response that is not being redirected, before any of its body
// arrives.
void OLMServerRequestDelegate::responseReceived() {
    namespace detail = kx_olm_server_request_delegate_detail;
    // The three are the server's text (its header fields, the address it
    // sent the reply from).
    std::optional<ServerText> mimeType;
    std::optional<ServerText> encoding;
    if (const auto* contentType = detail::field(responseFields_, "Content-Type")) {
        const auto& value = contentType->wholeUnmasked();
        mimeType = ServerText(detail::trimmed(std::string_view(value).substr(0, value.find(';'))));
        if (auto charset = detail::parameter(value, "charset")) encoding = ServerText(std::move(*charset));
    }
    // Stays -1, meaning unknown, without a Content-Length. With chunked encoding that field is
    // ignored, because the chunks determine where the body ends.
    int64_t expected = -1;
    const auto* chunked = detail::field(responseFields_, "Transfer-Encoding");
    if (const auto* length = detail::field(responseFields_, "Content-Length");
        length && !(chunked && chunked->wholeUnmasked().find("chunked") != std::string::npos)) {
        expected = std::atoll(length->wholeUnmasked().c_str());
    }
    std::optional<ServerText> suggested;
    if (const auto* disposition = detail::field(responseFields_, "Content-Disposition")) {
        if (auto name = detail::parameter(disposition->wholeUnmasked(), "filename")) suggested = ServerText(std::move(*name));
    }
    if (!suggested) {
        // The text belongs to the easy handle and must not be freed here.
        char* url = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        if (url) {
            std::string_view path(url);
            path = path.substr(0, path.find_first_of("?#"));
            suggested = ServerText(std::string(path.substr(path.rfind('/') + 1)));
        }
    }
    const auto shown = [](const std::optional<ServerText>& text) { return text ? text->logged() : "nil"; };
    detail::olmLog("[OLM] response.mimeType: " + shown(mimeType) + ", expectedBytes: " + std::to_string(expected) +
                       ", textEncodingName: " + shown(encoding) + ", suggestedName: " + shown(suggested),
                   "didReceiveResponse", __LINE__);
    // A redirect that followsRedirect() turned down also ends here and is refused with its own
    // status.
    if (status_ < 200 || status_ > 299) {
        // The fields are the server's text too: shown as a long reply is,
        // cut with their whole length and masked.
        LoggedTextBuilder fields;
        for (size_t index = 0; index < responseFields_.size(); ++index) {
            if (index > 0) fields.append(", ");
            fields.append(responseFields_[index].first);
            fields.append(": ");
            fields.append(responseFields_[index].second);
        }
        detail::olmLog("[OLM] FAIL: response: " + std::to_string(status_) + ", <HTTPURLResponse status " +
                           std::to_string(status_) + "> { " + fields.text() + " }",
                       "didReceiveResponse", __LINE__);
        // These two values are what finished() passes on, so that transferEnded() can tell a
        // refusal from a failed connection.
        serveResponseCode = status_;
        refused_ = true;
        return;
    }
    if (auto request = olmServerRequest.lock()) request->responseStarted(expected);
}

// Decides whether the transfer should stop and start again elsewhere. It changes the redirect
// state only on success; after false, onHeader() treats the response as final.
bool OLMServerRequestDelegate::followsRedirect() {
    namespace detail = kx_olm_server_request_delegate_detail;
    const bool redirect = status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
    if (!redirect || redirects_ >= maximumRedirects) return false;
    const auto* location = detail::field(responseFields_, "Location");
    char* current = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
    if (!location || !current) return false;
    // Resolved against where the response came from, as a relative
    // reference must be.
    CURLU* url = curl_url();
    std::optional<std::string> target;
    if (curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location->wholeUnmasked().c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* full = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
            curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            target = full;
        }
        // Both pointers start as null and curl_free accepts null, so this also holds when one of
        // the reads failed.
        curl_free(scheme);
        curl_free(full);
    }
    curl_url_cleanup(url);
    if (!target) return false;
    ++redirects_;
    redirectTo_ = std::move(target);
    // Statuses 301 to 303 turn the request into a GET, while 307 and 308 repeat the POST with its
    // body. Once it is a GET it stays one: a 302 followed by a 307 does not bring the body back.
    redirectAsGet_ = redirectAsGet_ || status_ <= 303;
    return true;
}

// Called from finished(), after the stopped transfer has ended. Options not set here keep their
// values on the handle.
void OLMServerRequestDelegate::startRedirect() {
    curl_easy_setopt(easy_, CURLOPT_URL, redirectTo_->c_str());
    // curl has copied the address by now. The reset is needed because finished() would otherwise
    // take the next end for another redirect.
    redirectTo_.reset();
    if (redirectAsGet_) {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, bodilessHeaderList);
    }
    // Clears what the stopped transfer may have written, so that it does not turn up in a later
    // error message.
    errorBuffer[0] = '\0';
    // The new transfer counts its upload from 0; with the old count, onProgress() would overlook
    // its bytes until they passed it.
    uploaded_ = 0;
    CurlMultiWorker::shared().add(shared_from_this());
}

// When the request is gone the bytes are dropped but still reported as taken. A return of 0 makes
// curl end with a write error, which transferEnded() recognises by tooLarge_.
size_t OLMServerRequestDelegate::onData(char* text, size_t size, size_t count, void* self) {
    auto& delegate = *static_cast<OLMServerRequestDelegate*>(self);
    const size_t length = size * count;
    if (auto request = delegate.olmServerRequest.lock()) {
        // Anything but the length given stops the transfer.
        if (!request->dataReceived(text, length)) return 0;
    }
    return length;
}

int OLMServerRequestDelegate::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadNow) {
    auto& delegate = *static_cast<OLMServerRequestDelegate*>(self);
    // curl calls this repeatedly, with or without progress, and gives the running total. Only
    // growth counts as activity: going from 1000 to 1500 logs 500 of 1500.
    if (uploadNow > delegate.uploaded_) {
        const auto [method, uid] = delegate.methodAndUid();
        kx_olm_server_request_delegate_detail::olmLog(
            "[OLM]: " + method + " (" + std::to_string(uid) + ") sends " + std::to_string(uploadNow - delegate.uploaded_) +
                " of " + std::to_string(uploadNow),
            "didSendBodyData", __LINE__);
        delegate.uploaded_ = uploadNow;
        if (auto request = delegate.olmServerRequest.lock()) request->bytesSent();
    }
    // Any other value would make curl abort the transfer.
    return 0;
}

void OLMServerRequestDelegate::finished(CURLcode result) {
    // Tested before the result, since a transfer stopped for a redirect ends with a write error
    // that is no failure. If the request is gone there is no restart.
    if (redirectTo_ && !olmServerRequest.expired()) {
        startRedirect();
        return;
    }
    std::optional<platform::Error> error;
    if (result != CURLE_OK) {
        std::string message = curl_easy_strerror(result);
        // The details can quote the server: the name its certificate holds.
        if (errorBuffer[0] != '\0') message += ": " + loggedText(errorBuffer.data());
        error = platform::Error("libcurl", static_cast<int64_t>(result), message);
    }
    // Copied here, so the block on the main queue does not read the delegate's changing state.
    const bool refused = refused_;
    const auto status = serveResponseCode;
    std::weak_ptr<OLMServerRequestDelegate> weakSelf = shared_from_this();
    platform::DispatchQueue::main()->async([weakSelf, error, refused, status] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto request = self->olmServerRequest.lock();
        if (!request) return;
        request->transferEnded(error, refused, status);
    });
}

} // namespace kx
