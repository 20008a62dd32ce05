#pragma once

#include <condition_variable>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

// One transfer driven by the worker. Its curl callbacks and finished() run
// on the worker thread.
class CurlTransfer {
public:
    virtual ~CurlTransfer() = default;
    virtual CURL* easyHandle() const = 0;
    virtual void finished(CURLcode result) = 0;

protected:
    CurlTransfer() = default;
};

// One curl multi handle on one thread: every request of the cloud client
// runs its transfer here, so their callbacks come one at a time, in order
// per transfer.
class CurlMultiWorker {
public:
    static CurlMultiWorker& shared();
    ~CurlMultiWorker();

    void add(std::shared_ptr<CurlTransfer> transfer);
    // Stops the transfer without a finished() call; harmless when it ended.
    void remove(const std::shared_ptr<CurlTransfer>& transfer);

private:
    CurlMultiWorker();
    void run();

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::shared_ptr<CurlTransfer>> toAdd_;
    std::vector<std::shared_ptr<CurlTransfer>> toRemove_;
    std::map<CURL*, std::shared_ptr<CurlTransfer>> running_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kx
