#pragma once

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

    // Holds what curl reads from while the transfer runs.
    curl_slist* headerList = nullptr;
    std::string body;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};

    static size_t onHeader(char* text, size_t size, size_t count, void* self);
    static size_t onData(char* text, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                          curl_off_t uploadNow);

private:
    void responseReceived();
    std::pair<std::string, int64_t> methodAndUid() const;

    CURL* easy_ = nullptr;
    int64_t status_ = 0;
    std::vector<std::pair<std::string, std::string>> responseFields_;
    bool refused_ = false;
    curl_off_t uploaded_ = 0;
};

} // namespace kx
