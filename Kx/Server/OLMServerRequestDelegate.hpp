#pragma once

#include "Kx/Server/ServerText.hpp"

#include "Kx/Server/CurlMultiWorker.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class OLMServerRequest;

// The transfer of one request: curl's callbacks, on the worker thread. It
// refers back to its request weakly, so a released request ends it.
class OLMServerRequestDelegate : public CurlTransfer, public std::enable_shared_from_this<OLMServerRequestDelegate> {
public:
    OLMServerRequestDelegate();
    ~OLMServerRequestDelegate() override;

    CURL* easyHandle() const override { return easy_; }
    void finished(CURLcode result) override;

    std::weak_ptr<OLMServerRequest> olmServerRequest;
    // Set on the worker thread before the transfer ends, read on the main
    // queue after it ended.
    std::optional<int64_t> serveResponseCode;

    // Redirects followed before the next one is refused.
    static constexpr int maximumRedirects = 5;

    // Holds what curl reads from while the transfer runs; the second list
    // serves a redirect that turns the POST into a GET, which has no body to
    // describe.
    curl_slist* headerList = nullptr;
    curl_slist* bodilessHeaderList = nullptr;
    std::string body;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    static size_t onHeader(char* text, size_t size, size_t count, void* self);
    static size_t onData(char* text, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                          curl_off_t uploadNow);

private:
    void responseReceived();
    // Whether the response just read is a redirect to follow; one that may
    // not be followed is refused like any other status outside 2xx.
    bool followsRedirect();
    void startRedirect();
    std::pair<std::string, int64_t> methodAndUid() const;

    CURL* easy_ = nullptr;
    int64_t status_ = 0;
    // The reply's header fields, names and values: the server's text.
    std::vector<std::pair<ServerText, ServerText>> responseFields_;
    bool refused_ = false;
    curl_off_t uploaded_ = 0;
    int redirects_ = 0;
    std::optional<std::string> redirectTo_;
    bool redirectAsGet_ = false;
};

} // namespace kx
