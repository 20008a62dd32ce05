/*
 * Supplies an operation that records what its handlers receive, and a fixture that points the
 * shared server manager at a local peer. A test builds the fixture first, then creates and
 * executes an operation, and calls waitFor until the recorded results show what it needs. The
 * fixture changes settings of the whole process and restores them when it goes.
 */
#pragma once

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>

#include "Kx/Server/NetworkReachability.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/OLMServerOperation.hpp"
#include "Kx/Server/OLMServerRequest.hpp"
#include "Kx/Server/Tests/Peer/ServicePeer.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::testing {

// An XML-RPC operation whose parameters, fields and reply kind the test sets.
class KxServerTestOperation : public OLMServerOperation {
public:
    // The constructor is private, so each operation is owned by a shared_ptr from the start. Plain
    // new is used because make_shared cannot reach a private constructor.
    static std::shared_ptr<KxServerTestOperation> create(std::string method = "test.method",
                                                         AcceptType accept = AcceptType::xml) {
        return std::shared_ptr<KxServerTestOperation>(new KxServerTestOperation(std::move(method), accept));
    }
    std::vector<KxXMLRPCValue> params;
    std::optional<HeaderFields> extraFields;
    bool needsLogin = false;
    int parseCalls = 0;
    std::optional<ServerValue> parsedValue;

    // What reached the handlers.
    int successes = 0;
    std::vector<platform::Error> failures;
    std::vector<std::pair<int64_t, int64_t>> progress;

    bool requiresLoginInfo() const override { return needsLogin; }
    std::vector<KxXMLRPCValue> getParams(bool) const override { return params; }
    std::optional<HeaderFields> getAdditionalHeaderFields(bool) override { return extraFields; }
    // Replaces the mapping of the reply: it counts the call, keeps the value and notes the thread.
    void parseServerResponse(const std::optional<ServerValue>& response) override {
        ++parseCalls;
        parsedValue = response;
        parsedOnMainThread = platform::DispatchQueue::isMainThread();
    }
    std::optional<ServerValue> getResponseData(const platform::Data& data) override {
        readOnMainThread = platform::DispatchQueue::isMainThread();
        return OLMServerOperation::getResponseData(data);
    }
    // Where the reply was read and where it was handed over.
    std::atomic<bool> readOnMainThread{false};
    bool parsedOnMainThread = false;
    // True after the first success or failure. Progress does not count, so a call halfway through
    // its reply has not ended.
    bool ended() const { return successes + static_cast<int>(failures.size()) > 0; }

private:
    KxServerTestOperation(std::string method, AcceptType accept) : OLMServerOperation(std::move(method), accept) {
        // The handlers capture a bare this; a shared_ptr stored here would make the operation own
        // itself and never be freed.
        setSuccessHandler([this] { ++successes; });
        setFailureHandler([this](const platform::Error& error) { failures.push_back(error); });
        setProgressHandler([this](int64_t received, int64_t expected) { progress.emplace_back(received, expected); });
    }
};

// A manual clock, the peer as the manager's server and the peer's CA as the
// only one trusted.
class KxServerPeerFixture {
public:
    explicit KxServerPeerFixture(ServicePeer::Identity identity = ServicePeer::Identity::trusted) : peer(identity) {
        OLMServerRequest::setCertificateAuthorityFile(TestCertificates::shared().caFile().string());
        // Both addresses are saved before they are replaced, since the destructor has nothing else
        // to restore them from.
        savedLive_ = OLMServerManager::liveURL();
        savedBase_ = OLMServerManager::defaultManager().baseServerURL();
        OLMServerManager::setLiveURL(peer.baseURL());
        OLMServerManager::defaultManager().setBaseServerURL(peer.baseURL());
    }
    ~KxServerPeerFixture() {
        // Takes back a simulated offline state, which would otherwise reach the next test.
        NetworkReachability::shared().setSimulatedOnline(std::nullopt);
        // Requests still open end before the clock and the peer go.
        platform::testing::runMainQueueUntil(
            [] { return OLMServerManager::defaultManager().runningRequestCount() == 0; }, 2.0);
        OLMServerManager::setLiveURL(savedLive_);
        OLMServerManager::defaultManager().setBaseServerURL(savedBase_);
        OLMServerRequest::setCertificateAuthorityFile({});
    }

    // Runs the main queue while it waits, because handlers are delivered there; a plain sleep
    // would hold them up. Gives up after ten seconds and returns false, so callers have to check
    // the result.
    bool waitFor(const std::function<bool()>& condition) {
        return platform::testing::runMainQueueUntil(condition, 10.0);
    }

    // Members are destroyed in reverse order, so the peer goes before the clock, and both outlive
    // the destructor's body.
    platform::testing::ManualClockScope clock;
    ServicePeer peer;

private:
    std::string savedLive_;
    std::string savedBase_;
};

} // namespace kx::testing
