/*
 * Drives curl transfers on one background thread. Callers on other threads put transfers into two
 * queues under a mutex and wake that thread; its loop empties the queues, lets curl make progress,
 * reports what has ended and sleeps in curl_multi_poll. The map of running transfers belongs to
 * the loop until the destructor has joined the thread, so it needs no lock.
 */
#include "Kx/Server/CurlMultiWorker.hpp"

#include <algorithm>

namespace kx {

CurlMultiWorker& CurlMultiWorker::shared() {
    static CurlMultiWorker worker;
    return worker;
}

CurlMultiWorker::CurlMultiWorker() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Started last, because run() uses multi_ at once.
    thread_ = std::thread([this] { run(); });
}

CurlMultiWorker::~CurlMultiWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    // The worker has ended, so its map can be used here without the lock. Transfers still in it
    // are dropped without a finished() call.
    for (auto& [easy, transfer] : running_) curl_multi_remove_handle(multi_, easy);
    running_.clear();
    toAdd_.clear();
    curl_multi_cleanup(multi_);
}

void CurlMultiWorker::add(std::shared_ptr<CurlTransfer> transfer) {
    {
        std::lock_guard lock(mutex_);
        toAdd_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
}

void CurlMultiWorker::remove(const std::shared_ptr<CurlTransfer>& transfer) {
    {
        std::lock_guard lock(mutex_);
        toRemove_.push_back(transfer);
    }
    curl_multi_wakeup(multi_);
}

void CurlMultiWorker::run() {
    for (;;) {
        std::vector<std::shared_ptr<CurlTransfer>> adding;
        std::vector<std::shared_ptr<CurlTransfer>> removing;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            adding.swap(toAdd_);
            removing.swap(toRemove_);
        }
        for (auto& transfer : removing) {
            // A transfer removed before the worker added it never starts.
            if (auto pending = std::find(adding.begin(), adding.end(), transfer); pending != adding.end()) {
                adding.erase(pending);
                continue;
            }
            if (auto found = running_.find(transfer->easyHandle()); found != running_.end()) {
                curl_multi_remove_handle(multi_, found->first);
                running_.erase(found);
            }
        }
        for (auto& transfer : adding) {
            running_.emplace(transfer->easyHandle(), transfer);
            curl_multi_add_handle(multi_, transfer->easyHandle());
        }
        // Drops these references before the poll below, which can block for ten seconds and would
        // otherwise keep ended transfers alive that long.
        removing.clear();
        adding.clear();

        int stillRunning = 0;
        curl_multi_perform(multi_, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            // Copied now, because curl_multi_remove_handle invalidates the message.
            const CURLcode result = message->data.result;
            auto found = running_.find(easy);
            if (found == running_.end()) continue;
            // This copy keeps the transfer alive after its map entry is erased, so that finished()
            // still has an object to run on.
            auto transfer = found->second;
            curl_multi_remove_handle(multi_, easy);
            running_.erase(found);
            transfer->finished(result);
        }
        // Blocks until a socket is ready, curl's own timer is due, or
        // add/remove wakes it.
        curl_multi_poll(multi_, nullptr, 0, 10'000, nullptr);
    }
}

} // namespace kx
