#pragma once

#include "Kx/Server/ServerValue.hpp"
#include "Kx/Server/xmlrpc/KxXMLRPCValue.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

enum class AcceptType { xml = 0, binary = 1 };

// Ordered header fields: the order of the list is the order on the wire.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One remote call of the cloud service. Subclasses give their parameters (or
// raw body and header fields) and read the reply; the manager runs them.
class OLMServerOperation : public std::enable_shared_from_this<OLMServerOperation> {
public:
    using SuccessHandler = std::function<void()>;
    // Takes the error by value: a caller hands over an error that may carry
    // a long text, and the handler moves it on instead of copying it.
    using FailureHandler = std::function<void(platform::Error)>;
    using ProgressHandler = std::function<void(int64_t received, int64_t expected)>;

    virtual ~OLMServerOperation();
    OLMServerOperation(const OLMServerOperation&) = delete;
    OLMServerOperation& operator=(const OLMServerOperation&) = delete;

    int64_t uid() const { return uid_; }
    const std::string& method() const { return method_; }
    AcceptType acceptType() const { return acceptType_; }

    std::string contentType() const { return "text/xml; charset=utf-8"; }

    virtual const SuccessHandler& successHandler() const { return successHandler_; }
    virtual void setSuccessHandler(SuccessHandler handler) { successHandler_ = std::move(handler); }
    virtual const FailureHandler& failureHandler() const { return failureHandler_; }
    virtual void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }
    virtual const ProgressHandler& progressHandler() const { return progressHandler_; }
    virtual void setProgressHandler(ProgressHandler handler) { progressHandler_ = std::move(handler); }
    virtual double timeout() const { return timeout_; }
    virtual void setTimeout(double seconds) { timeout_ = seconds; }

    virtual bool requiresLoginInfo() const { return true; }
    virtual std::vector<KxXMLRPCValue> getParams(bool hidePasswordValue) const;
    virtual std::optional<HeaderFields> getAdditionalHeaderFields(bool hidePasswordValue);
    virtual std::string description();
    virtual std::optional<platform::Data> body(bool hidePasswordValue);
    // The reply mapping; throws platform::Error. The value is the server's:
    // its texts come out only as ServerText.
    virtual std::optional<ServerValue> getResponseData(const platform::Data& data);
    // readResponse, then deliverResponse, on the calling thread.
    virtual void handleHttpRequestResponse(const platform::Data& data);
    // The two halves of handling a reply. readResponse reads, maps and logs
    // it and may run on any thread (a request runs it off the main queue,
    // so that no reply holds that queue for the time its reading takes);
    // deliverResponse runs parseServerResponse and posts the handler's call,
    // on the main queue.
    using ResponseOutcome = std::expected<std::optional<ServerValue>, platform::Error>;
    ResponseOutcome readResponse(const platform::Data& data);
    // The outcome's value is left to the caller, who decides where it is
    // freed; an error is taken over and freed off the main queue. An error
    // outcome is one of readResponse, which logged it.
    void deliverResponse(const platform::Data& data, ResponseOutcome&& outcome);
    // Runs where readResponse runs, right after the reply was mapped, for
    // work whose time grows with the reply (writing a downloaded file): off
    // the main queue for a request. Throws platform::Error.
    virtual void storeServerResponse(const std::optional<ServerValue>& response);
    // Reads the mapped value, on the main queue; throws platform::Error.
    virtual void parseServerResponse(const std::optional<ServerValue>& response);
    // Replaces the file at `to` only once the new bytes are written in full.
    virtual void save(const platform::Data& data, const std::filesystem::path& to);

    // A base URL of its own, used instead of the manager's.
    const std::optional<std::string>& targetURL() const { return targetURL_; }
    void setTargetURL(std::optional<std::string> url) { targetURL_ = std::move(url); }

    // The operation's class name without namespaces, as log lines show it.
    std::string typeName() const;

    // The next uid the counter will hand out (tests).
    static int64_t peekNextUid();

protected:
    OLMServerOperation(std::string method, AcceptType accept);

private:
    static std::atomic<int64_t> uniqId_;
    int64_t uid_;
    // The destructor cannot see the subclass any more; it logs the name
    // taken while the operation was whole.
    mutable std::string typeName_;
    std::string method_;
    AcceptType acceptType_;
    SuccessHandler successHandler_;
    FailureHandler failureHandler_;
    ProgressHandler progressHandler_;
    double timeout_ = 30;
    std::optional<std::string> targetURL_;
};

} // namespace kx
