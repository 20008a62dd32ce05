#pragma once

#include "Kx/Server/OLMServerOperation.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kx {

class OLMServerRequestDelegate;

// Carries one operation to the service and back over HTTPS: posts its body,
// collects the reply, and delivers exactly one outcome to it on the main
// queue, whichever of the transfer's end, a time-out or cancel() comes first.
class OLMServerRequest : public std::enable_shared_from_this<OLMServerRequest> {
public:
    // Resource bound of every request, also while waiting for a route.
    static constexpr double resourceTimeout = 60;
    // The longest reply taken. The largest replies of the service are the
    // database downloads (zipped roster and attendance databases, as files
    // or base64 in a batch reply), a few megabytes each; a reply of this
    // length is far past any of them, and a longer one is refused before
    // it is read, so that no server can fill the memory.
    static constexpr size_t defaultMaximumReplySize = size_t{128} << 20;
    // The bound in force; tests lower it.
    static size_t maximumReplySize();
    static void setMaximumReplySize(size_t bytes);

    static std::shared_ptr<OLMServerRequest> create(std::shared_ptr<OLMServerOperation> operation);
    ~OLMServerRequest();
    OLMServerRequest(const OLMServerRequest&) = delete;
    OLMServerRequest& operator=(const OLMServerRequest&) = delete;

    const std::shared_ptr<OLMServerOperation>& operation() const { return operation_; }

    // The fields in wire order: the standard three, then the operation's;
    // a name given twice gets the values joined with ",".
    HeaderFields composeHeaderFields(bool hidePasswordValue) const;
    std::string url() const;

    void start(std::function<void()> complete);
    void cancel();

    platform::Data receivedData() const;
    int64_t expectedLength() const { return expectedLength_.load(); }
    // How many pieces of a reply have a "got new data" line of their own.
    static constexpr size_t loggedPieces = 8;

    // Certificates the transfers trust in place of the system's bundle
    // (tests add their own CA this way); empty for the system bundle.
    static void setCertificateAuthorityFile(std::string path);

    // Called by the delegate on the worker thread.
    void responseStarted(int64_t expectedLength);
    // False once the reply is past maximumReplySize(): the transfer stops.
    bool dataReceived(const char* bytes, size_t size);
    void bytesSent();
    void transferEnded(const std::optional<platform::Error>& error, bool cancelledByRefusal,
                       std::optional<int64_t> status);

private:
    explicit OLMServerRequest(std::shared_ptr<OLMServerOperation> operation);
    void composeAndStart();
    void scheduleIdleCheck(double deadline);
    void scheduleResourceTimeout();
    void deliverFailure(platform::Error error);
    void finish();
    void stopTransfer();

    std::shared_ptr<OLMServerOperation> operation_;
    std::shared_ptr<OLMServerRequestDelegate> delegate_;
    std::function<void()> complete_;
    std::string baseUrl_;

    mutable std::mutex dataMutex_;
    platform::Data receivedData_;
    std::atomic<int64_t> expectedLength_{0};
    std::atomic<double> lastActivity_{0};
    std::atomic<bool> tooLarge_{false};
    // The pieces of the reply received so far: only the first few have a
    // log line each, and the count of all of them is told at the end.
    std::atomic<size_t> pieces_{0};
    std::atomic<size_t> receivedBytes_{0};

    // Main queue only.
    bool delivered_ = false;
    uint64_t idleTimer_ = 0;
    uint64_t resourceTimer_ = 0;
    uint64_t reachabilityWait_ = 0;
    bool transferAdded_ = false;
};

} // namespace kx
