/*
 * Runs one operation as an HTTPS POST through libcurl. Starting composes body and header fields,
 * configures the delegate's easy handle, arms a fixed overall deadline and hands the transfer to
 * the shared worker once the host is reachable. Reply bytes then collect under the data mutex,
 * while each sign of traffic refreshes a time stamp that the idle check compares. A failure, a
 * time-out, a cancellation and the transfer's end meet on the main queue, where the first one to
 * set the delivered flag wins, stops everything still pending and leads to the completion
 * callback.
 */
#include "Kx/Server/OLMServerRequest.hpp"

#include "Kx/Server/ServerText.hpp"

#include "Kx/Server/CurlMultiWorker.hpp"
#include "Kx/Server/NetworkReachability.hpp"
#include "Kx/Server/OLMError.hpp"
#include "Kx/Server/OLMServerManager.hpp"
#include "Kx/Server/OLMServerRequestDelegate.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>
#include <cctype>

namespace kx {

namespace kx_olm_server_request_detail {
namespace {

void olmLog(const std::string& message, std::string_view function, uint64_t line) {
    kxlog(message, "OLMServerManager", function, line);
}

// Guards caFile(). As a function-local static it is built on first use, so it is ready even for a
// caller that runs during static initialization.
std::mutex& caMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a bare reference without locking, so callers hold caMutex() for as long as they use it.
// While the path is empty, composeAndStart() leaves CURLOPT_CAINFO unset.
std::string& caFile() {
    static std::string path;
    return path;
}

// Counts the bytes that begin a UTF-8 character by skipping continuation bytes, whose top two bits
// are 10. For example "é" is 0xC3 0xA9: the first byte counts, the second does not, so the result
// is 1.
size_t characterCount(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string hostOf(const std::string& url) {
    auto rest = std::string_view(url);
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' is the one that ends the user part, so an '@' inside that part does not end up
    // in the host.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed IPv6 host holds colons itself, so it must be handled before the cut at ':'.
    // "[::1]:443" gives "[::1]", brackets kept; without a closing bracket npos + 1 wraps to 0 and
    // the result is empty.
    if (rest.starts_with("[")) return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

std::string fieldsText(const HeaderFields& fields) {
    if (fields.empty()) return "nil";
    std::string out = "[";
    for (const auto& [name, value] : fields) {
        // A size above 1 means that an entry already follows the opening bracket, so the separator
        // goes only between entries.
        if (out.size() > 1) out += ", ";
        out += "\"" + name + "\": \"" + value + "\"";
    }
    return out + "]";
}

} // namespace
} // namespace kx_olm_server_request_detail

// The delegate's back reference needs an existing shared_ptr, so it is set here and not in the
// constructor. It is weak: the request owns the delegate, and a strong reference back would keep
// both alive for ever. Plain new is used because make_shared cannot reach the private constructor.
std::shared_ptr<OLMServerRequest> OLMServerRequest::create(std::shared_ptr<OLMServerOperation> operation) {
    std::shared_ptr<OLMServerRequest> request(new OLMServerRequest(std::move(operation)));
    request->delegate_->olmServerRequest = request;
    return request;
}

OLMServerRequest::OLMServerRequest(std::shared_ptr<OLMServerOperation> operation)
    : operation_(std::move(operation)), delegate_(std::make_shared<OLMServerRequestDelegate>()) {}

// Covers a request released before it had an outcome: its timers, its wait for a route and its
// transfer are dropped. Blocks already queued hold weak references and find nothing to act on.
OLMServerRequest::~OLMServerRequest() { stopTransfer(); }

// Affects only requests composed afterwards, because composeAndStart() reads the path once and
// libcurl keeps its own copy of it.
void OLMServerRequest::setCertificateAuthorityFile(std::string path) {
    std::lock_guard lock(kx_olm_server_request_detail::caMutex());
    kx_olm_server_request_detail::caFile() = std::move(path);
}

std::string OLMServerRequest::url() const {
    auto base = baseUrl_.empty() ? OLMServerManager::defaultManager().baseServerURL() : baseUrl_;
    if (base.empty() || base.back() != '/') base += '/';
    return base + "upload_quillsheet.php";
}

// Asks the operation for its body again to get the length, and counts a missing body as 0. An
// error thrown by the operation passes through to the caller; composeAndStart() catches it for the
// fields it sends.
HeaderFields OLMServerRequest::composeHeaderFields(bool hidePasswordValue) const {
    const auto body = operation_->body(false);
    HeaderFields fields = {
        {"Content-Length", std::to_string(body ? body->size() : 0)},
        {"Content-Type", "text/xml; charset=utf-8"},
        {"Accept-Charset", "UTF-8,ISO-8859-1,US-ASCII"},
    };
    if (const auto extra = operation_->getAdditionalHeaderFields(hidePasswordValue)) {
        for (const auto& [name, value] : *extra) {
            // Named again: clang before 16 cannot capture a structured binding.
            const auto& fieldName = name;
            // The search also covers fields appended earlier in this loop, so repeated names among
            // the operation's own fields are joined too. An extra Accept-Charset of "x" turns the
            // standard value into "UTF-8,ISO-8859-1,US-ASCII,x".
            auto existing = std::find_if(fields.begin(), fields.end(), [&](const auto& entry) {
                return kx::sameFieldName(entry.first, fieldName);
            });
            if (existing != fields.end()) {
                existing->second += "," + value;
            } else {
                fields.emplace_back(name, value);
            }
        }
    }
    return fields;
}

void OLMServerRequest::start(std::function<void()> complete) {
    complete_ = std::move(complete);
    composeAndStart();
}

void OLMServerRequest::composeAndStart() {
    namespace detail = kx_olm_server_request_detail;
    // Must be set before url() is called, which would otherwise fall back to the manager's address
    // and ignore the operation's own target.
    baseUrl_ = operation_->targetURL().value_or(OLMServerManager::defaultManager().baseServerURL());
    const auto target = url();
    std::optional<platform::Data> body;
    HeaderFields fields;
    std::optional<platform::Error> invalid;
    // An operation that cannot build its request (its login went away after
    // the check) fails without sending anything.
    try {
        body = operation_->body(false);
        fields = composeHeaderFields(false);
    } catch (const platform::Error& error) {
        // The error is kept instead of reported here, so that it takes the same route as a bad
        // header field: the main queue block further down.
        invalid = error;
    }
    if (!invalid) {
        detail::olmLog("[OLM] POST: <URLRequest> { URL: " + target + " }", "composeRequest", __LINE__);
        // Composed a second time with the password hidden. The fields from the call above hold the
        // real value and must not be logged.
        detail::olmLog("[OLM] HEADERS: " + detail::fieldsText(composeHeaderFields(true)), "composeRequest", __LINE__);
        detail::olmLog("[OLM] BODY: " + std::to_string(body ? detail::characterCount(body->utf8String()) : 0) +
                           " bytes",
                       "composeRequest", __LINE__);
        // Its parameters may be texts the server listed (a file name).
        detail::olmLog("[OLM] Op: " + loggedText(operation_->description()), "composeRequest", __LINE__);
    }

    auto& delegate = *delegate_;
    // CURLOPT_POSTFIELDS keeps only a pointer, so the body is stored in the delegate, next to the
    // handle that reads it. The string must not change until the last transfer on that handle is
    // over, since a redirect with status 307 or 308 sends it again.
    delegate.body = body ? std::string(reinterpret_cast<const char*>(body->data()), body->size()) : std::string();
    // Our own fields replace curl's; an empty "Expect:" keeps curl from
    // waiting for a 100 Continue.
    delegate.headerList = curl_slist_append(delegate.headerList, "Expect:");
    // This second list serves a redirect that is followed as a GET; see startRedirect().
    delegate.bodilessHeaderList = curl_slist_append(delegate.bodilessHeaderList, "Expect:");
    for (const auto& [name, value] : fields) {
        // A line break would let a value start a header line of its own, and a zero byte would cut
        // the text at c_str(). The explicit length of 3 keeps the zero byte in the search set;
        // built from the bare literal, the set would end before it.
        if ((name + value).find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            invalid = platform::Error("OLMServerRequest", 1, "The header field " + name + " holds a line break");
            break;
        }
        // curl drops a field written "Name:" with nothing after it; "Name;"
        // sends it with an empty value.
        const auto line = value.empty() ? name + ";" : name + ": " + value;
        // The call copies the text, so the temporary line may go, and it returns the list's head,
        // which has to be stored because the first append creates it.
        delegate.headerList = curl_slist_append(delegate.headerList, line.c_str());
        // These two describe a body, which the GET after a redirect does not have.
        if (!kx::sameFieldName(name, "Content-Length") && !kx::sameFieldName(name, "Content-Type")) {
            delegate.bodilessHeaderList = curl_slist_append(delegate.bodilessHeaderList, line.c_str());
        }
    }
    CURL* easy = delegate.easyHandle();
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // curl must not follow redirects by itself: the delegate checks each target and restarts the
    // transfer.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host; the option above only checks its
    // chain.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        // The lock has to span both the test and the use, as another thread may replace the path
        // in between.
        std::lock_guard lock(detail::caMutex());
        if (!detail::caFile().empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, detail::caFile().c_str());
    }
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, delegate.body.data());
    // With an explicit size curl does not measure the body with strlen, so a zero byte inside it
    // does not cut it short.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(delegate.body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, delegate.headerList);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OLMServerRequestDelegate::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, delegate_.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OLMServerRequestDelegate::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, delegate_.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OLMServerRequestDelegate::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, delegate_.get());
    // curl leaves the progress callback uncalled unless this is set to 0. Without it uploads would
    // not count as activity for the idle check.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, delegate.errorBuffer.data());

    std::weak_ptr<OLMServerRequest> weakSelf = shared_from_this();
    if (invalid) {
        // Posted instead of called, so the failure handler and the completion run on the main
        // queue and not from within start(). The return below comes before any timer or route wait
        // is set up.
        platform::DispatchQueue::main()->async([weakSelf, error = *invalid] {
            if (auto self = weakSelf.lock()) self->deliverFailure(error);
        });
        return;
    }
    scheduleResourceTimeout();
    // Nothing is sent without a route; the resource bound still runs.
    const auto host = detail::hostOf(target);
    // Runs when a route exists, perhaps long after start(). The flag is tested and set under the
    // lock, so the transfer is added at most once, and not at all after stopTransfer() has set it.
    auto startTransfer = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->dataMutex_);
            if (self->transferAdded_) return;
            self->transferAdded_ = true;
        }
        const double now = platform::Clock::current()->now();
        // The idle time begins with the transfer, not with the wait for a route. The stamp must
        // come before scheduleIdleCheck(), which remembers it for comparison.
        self->lastActivity_ = now;
        self->scheduleIdleCheck(now + self->operation_->timeout());
        CurlMultiWorker::shared().add(self->delegate_);
    };
    // Called without holding dataMutex_: the callback locks that mutex itself and would deadlock
    // if it ran inside this call.
    const auto wait = NetworkReachability::shared().whenReachable(host, startTransfer);
    std::lock_guard lock(dataMutex_);
    reachabilityWait_ = wait;
}

// Needs no new timer for every piece of traffic: it remembers the last activity and compares when
// the deadline comes. With a time-out of 30 and a start at 100, the check runs at 130. If data
// came at 120, it is armed again for 150; if nothing more has come by then, the request fails.
void OLMServerRequest::scheduleIdleCheck(double deadline) {
    std::weak_ptr<OLMServerRequest> weakSelf = shared_from_this();
    const double seen = lastActivity_.load();
    const auto id = platform::Clock::current()->schedule(deadline, [weakSelf, seen] {
        // The hop to the main queue is needed because delivered_ is read and written only there.
        platform::DispatchQueue::main()->async([weakSelf, seen] {
            auto self = weakSelf.lock();
            if (!self || self->delivered_) return;
            const double last = self->lastActivity_.load();
            if (last == seen) {
                kx_olm_server_request_detail::olmLog("[OLM]: " + self->operation_->method() + " (" +
                                                         std::to_string(self->operation_->uid()) +
                                                         ") request timed out,  error: The request timed out.",
                                                     "didCompleteWithError", __LINE__);
                self->deliverFailure(OLMError::requestTimedOut());
            } else {
                self->scheduleIdleCheck(last + self->operation_->timeout());
            }
        });
    });
    std::lock_guard lock(dataMutex_);
    // Replaces the id of a check that has already fired, so stopTransfer() always finds the latest
    // one.
    idleTimer_ = id;
}

// Unlike the idle check this deadline is never moved: a reply that keeps trickling in still fails
// when it is reached.
void OLMServerRequest::scheduleResourceTimeout() {
    std::weak_ptr<OLMServerRequest> weakSelf = shared_from_this();
    auto clock = platform::Clock::current();
    const auto id = clock->schedule(clock->now() + resourceTimeout, [weakSelf] {
        platform::DispatchQueue::main()->async([weakSelf] {
            auto self = weakSelf.lock();
            if (!self || self->delivered_) return;
            kx_olm_server_request_detail::olmLog("[OLM]: " + self->operation_->method() + " (" +
                                                     std::to_string(self->operation_->uid()) +
                                                     ") request timed out,  error: The request timed out.",
                                                 "didCompleteWithError", __LINE__);
            self->deliverFailure(OLMError::requestTimedOut());
        });
    });
    std::lock_guard lock(dataMutex_);
    resourceTimer_ = id;
}

// Takes the ids and zeroes them under the lock, so that a second call, such as the destructor's
// after a normal end, finds no timers or wait left. The flag stays true, however, so later calls
// hand the delegate to remove() again, even one that was never added; remove() has to accept that.
void OLMServerRequest::stopTransfer() {
    uint64_t idle = 0, resource = 0, wait = 0;
    bool added = false;
    {
        std::lock_guard lock(dataMutex_);
        std::swap(idle, idleTimer_);
        std::swap(resource, resourceTimer_);
        std::swap(wait, reachabilityWait_);
        added = transferAdded_;
        // A route that appears later must not start it any more.
        transferAdded_ = true;
    }
    // These calls are made after the lock is released, so that a callback they meet can still take
    // dataMutex_.
    auto clock = platform::Clock::current();
    if (idle) clock->unschedule(idle);
    if (resource) clock->unschedule(resource);
    if (wait) NetworkReachability::shared().forget(wait);
    if (added) CurlMultiWorker::shared().remove(delegate_);
}

// Main queue only. The flag is set before the handler runs, so an outcome that arrives later, or
// is raised from within the handler, is ignored.
void OLMServerRequest::deliverFailure(platform::Error error) {
    if (delivered_) return;
    delivered_ = true;
    stopTransfer();
    if (operation_->failureHandler()) operation_->failureHandler()(std::move(error));
    finish();
}

// Empties complete_ before calling it, so the callback runs at most once even if it leads back
// here. A moved-from std::function has an unspecified state, hence the explicit nullptr.
void OLMServerRequest::finish() {
    auto complete = std::move(complete_);
    complete_ = nullptr;
    if (complete) complete();
}

// Stops the transfer on the calling thread at once but reports on the main queue. If another
// outcome is delivered there first, this one is dropped, and if the request is released before the
// block runs, nothing is reported.
void OLMServerRequest::cancel() {
    stopTransfer();
    std::weak_ptr<OLMServerRequest> weakSelf = shared_from_this();
    platform::DispatchQueue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->deliverFailure(OLMError::requestCancelled());
    });
}

// Returns a copy, since the worker may still be appending. After a completed transfer it is empty,
// because transferEnded() moves the reply out.
platform::Data OLMServerRequest::receivedData() const {
    std::lock_guard lock(dataMutex_);
    return receivedData_;
}

namespace kx_olm_server_request_detail {
namespace {
// One bound for all requests. It is atomic because replies are checked against it off the main
// queue, and it is read anew for each piece, so a change also reaches replies under way.
std::atomic<size_t> maximumReplySize{OLMServerRequest::defaultMaximumReplySize};
} // namespace
} // namespace kx_olm_server_request_detail

size_t OLMServerRequest::maximumReplySize() { return kx_olm_server_request_detail::maximumReplySize.load(); }

void OLMServerRequest::setMaximumReplySize(size_t bytes) { kx_olm_server_request_detail::maximumReplySize = bytes; }

// Prepares for the body of an accepted response; expectedLength is -1 when the length is unknown.
void OLMServerRequest::responseStarted(int64_t expectedLength) {
    expectedLength_ = expectedLength;
    lastActivity_ = platform::Clock::current()->now();
    pieces_ = 0;
    receivedBytes_ = 0;
    const auto limit = maximumReplySize();
    // An announced length over the bound only sets the flag; the first dataReceived() then
    // refuses. A length equal to the bound is accepted. The test for > 0 must come first, as -1
    // cast to unsigned would exceed any bound.
    if (expectedLength > 0 && static_cast<uint64_t>(expectedLength) > limit) tooLarge_ = true;
    std::lock_guard lock(dataMutex_);
    receivedData_ = platform::Data();
    // Room for the announced length at once: growing step by step would
    // hold the old and the new buffer together, three times the reply.
    if (expectedLength > 0 && !tooLarge_) receivedData_.reserve(static_cast<size_t>(expectedLength));
}

// Upload progress counts as activity, so a long body going out slowly does not trip the idle
// check.
void OLMServerRequest::bytesSent() { lastActivity_ = platform::Clock::current()->now(); }

bool OLMServerRequest::dataReceived(const char* bytes, size_t size) {
    lastActivity_ = platform::Clock::current()->now();
    size_t total = 0;
    {
        std::lock_guard lock(dataMutex_);
        // Compares the piece with the room left instead of adding sizes, which could overflow:
        // with a bound of 100 and 90 bytes held, 10 more fit and 11 are refused. The min keeps the
        // subtraction from wrapping when the bound was lowered below what is already held.
        if (tooLarge_ || size > maximumReplySize() - std::min(receivedData_.size(), maximumReplySize())) {
            tooLarge_ = true;
            return false;
        }
        receivedData_.append(bytes, size);
        total = receivedData_.size();
    }
    receivedBytes_ = total;
    // A line per piece would grow the log with the reply.
    if (++pieces_ <= loggedPieces) {
        kx_olm_server_request_detail::olmLog("[OLM]: " + operation_->method() + " (" +
                                                 std::to_string(operation_->uid()) + ") got new data. " +
                                                 std::to_string(size) + " bytes (" + std::to_string(total) + " of " +
                                                 std::to_string(expectedLength_.load()) + ")",
                                             "didReceiveData", __LINE__);
    }
    std::weak_ptr<OLMServerRequest> weakSelf = shared_from_this();
    // The block reads the size when it runs, not when it was queued, so several queued blocks may
    // report the same, newest total.
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self || !self->operation_->progressHandler()) return;
        int64_t received = 0;
        {
            std::lock_guard lock(self->dataMutex_);
            received = static_cast<int64_t>(self->receivedData_.size());
        }
        self->operation_->progressHandler()(received, self->expectedLength_.load());
    });
    return true;
}

// Runs on the main queue, where the delegate's finished() posts it. The order of the cases
// matters: a callback that stops the transfer makes curl report a write error, so an overlong
// reply and a refused status must be recognised before the general error case. A 404, for
// instance, arrives as such an error together with its status and becomes
// failureServerResponse(404).
void OLMServerRequest::transferEnded(const std::optional<platform::Error>& error, bool cancelledByRefusal,
                                     std::optional<int64_t> status) {
    namespace detail = kx_olm_server_request_detail;
    if (delivered_) return;
    delivered_ = true;
    stopTransfer();
    const auto prefix = "[OLM]: " + operation_->method() + " (" + std::to_string(operation_->uid()) + ")";
    // Sums up a reply of more than loggedPieces pieces: for 20 pieces the first 8 have their own
    // lines and this one gives the count and total.
    if (const size_t pieces = pieces_.load(); pieces > loggedPieces) {
        const auto total = std::to_string(receivedBytes_.load());
        detail::olmLog(prefix + " got new data. " + std::to_string(pieces) + " pieces, " + total + " bytes (" + total +
                           " of " + std::to_string(expectedLength_.load()) + ")",
                       "didReceiveData", __LINE__);
    }
    if (tooLarge_) {
        const auto failure = OLMError::replyTooLong(maximumReplySize());
        detail::olmLog(prefix + " reply too long: " + failure.localizedDescription(), "didCompleteWithError",
                       __LINE__);
        {
            // Frees the part already received before the failure handler runs.
            std::lock_guard lock(dataMutex_);
            receivedData_ = platform::Data();
        }
        if (operation_->failureHandler()) operation_->failureHandler()(failure);
    } else if (error && cancelledByRefusal && status) {
        detail::olmLog(prefix + " failed httpCode: " + std::to_string(*status) + ",  error: cancelled",
                       "didCompleteWithError", __LINE__);
        if (operation_->failureHandler()) operation_->failureHandler()(OLMError::failureServerResponse(*status));
    } else if (error && error->code() == CURLE_OPERATION_TIMEDOUT) {
        detail::olmLog(prefix + " request timed out,  error: " + error->localizedDescription(), "didCompleteWithError",
                       __LINE__);
        if (operation_->failureHandler()) operation_->failureHandler()(OLMError::requestTimedOut());
    } else if (error) {
        detail::olmLog(prefix + " finished error: ", "didCompleteWithError", __LINE__);
        if (operation_->failureHandler()) operation_->failureHandler()(*error);
    } else {
        // The transfer is over: the reply moves out instead of being copied.
        auto reply = std::make_shared<platform::Data>();
        {
            std::lock_guard lock(dataMutex_);
            *reply = std::move(receivedData_);
            // Leaves a defined empty value behind, since receivedData() may still be called.
            receivedData_ = platform::Data();
        }
        // Reading a long reply takes its time: it is read off the main
        // queue, and only what the operation makes of it comes back there.
        platform::DispatchQueue::global()->async([self = shared_from_this(), reply] {
            // The block holds a strong reference, so request and operation live until the reply is
            // delivered. readResponse() runs off the main queue and must not rely on state that
            // belongs there. delivered_ is already set, so a cancel() during the reading changes
            // nothing.
            auto outcome = self->operation_->readResponse(*reply);
            platform::DispatchQueue::main()->async([self, reply, outcome = std::move(outcome)]() mutable {
                self->operation_->deliverResponse(*reply, std::move(outcome));
                self->finish();
                // Freeing a value of millions of nodes takes as long as
                // reading them: that too happens off the main queue.
                platform::DispatchQueue::global()->async(
                    [reply = std::move(reply), outcome = std::move(outcome)] {});
            });
        });
        // Skips the finish() below: here the completion has to wait until deliverResponse() has
        // run.
        return;
    }
    finish();
}

} // namespace kx
