/*
 * Sends queued requests one at a time over a link and sorts the bytes that come back. Queue steps
 * run on dispatchQueue_: send appends a request, processNextRequestStep writes the head, and
 * finishStep either tries it again or removes it and goes on to the next. Arrivals go to the head
 * request while it awaits an answer, otherwise into a receive buffer that the delegate device is
 * told of on the main queue. Where locks nest, answerMutex_ is taken before queueMutex_ and
 * receiveMutex_.
 */
#include "Tovo/Sources/Transports/Transport.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/TypeName.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <utility>

namespace tovo {

using platform::Data;
using platform::DispatchQueue;

std::shared_ptr<Transport> Transport::create() {
    return std::shared_ptr<Transport>(new Transport());
}

Transport::Transport()
    : dispatchQueue_(DispatchQueue::create("com.carrowin.tovo.sendQueue")),
      receiveQueue_(DispatchQueue::create("com.carrowin.tovo.receiveData")) {}

Transport::~Transport() {
    // A link that goes away with requests on its queue (the device let it go
    // while a command was out or waited its turn) still ends each of them:
    // a caller that waits for its answer, or a command wait that lets the
    // next command out only once this one is heard of, would wait for good.
    // What the link still held goes with it: told with its count.
    size_t held = receivedData_.size();
    if (taking_.taker) {
        Data onward;
        taking_.taker->end(onward);
        held += onward.size();
    }
    if (held > 0) {
        log("[tovo] dropped " + std::to_string(held) + " received bytes the link held as it went");
    }
    if (receiveBound_.dropping()) {
        log(receiveBound_.end());
    }
    std::deque<std::shared_ptr<SendDataRequest>> left;
    {
        std::lock_guard lock(queueMutex_);
        left.swap(requests_);
    }
    for (const auto& request : left) {
        request->cancelTimeout();
        if (request->complete) {
            // The block captures the completion alone, because this transport no longer exists
            // when the main queue gets to it.
            DispatchQueue::main()->async([complete = request->complete] {
                complete(std::unexpected(TovoError::deviceNotConnected().error()));
            });
        }
    }
}

// The device is held weakly, so something else must keep it alive; users of delegate_ lock it
// first and cope with null.
void Transport::setDelegate(const std::shared_ptr<Device>& device) {
    delegate_ = device;
    log("[tovo] transport delegate set to: " + (device ? device->name() : std::string("nil")));
}

Data Transport::receivedData() const {
    std::lock_guard lock(receiveMutex_);
    return receivedData_;
}

size_t Transport::receivedDataSize() const {
    std::lock_guard lock(receiveMutex_);
    return receivedData_.size();
}

std::string Transport::quotedReceivedData() const {
    std::lock_guard lock(receiveMutex_);
    return logQuote(receivedData_);
}

// Replacing the buffer outright is the caller's own decision about every
// byte in it.
void Transport::setReceivedData(Data data) {
    replaceReceivedData(std::move(data));
}

// Reading and emptying happen under one lock, so bytes that arrive in between are neither lost nor
// returned twice.
Data Transport::takeReceivedData() {
    return replaceReceivedData(Data());
}

Data Transport::replaceReceivedData(Data data) {
    Data replaced;
    std::optional<std::string> ended;
    {
        std::lock_guard lock(receiveMutex_);
        replaced = std::exchange(receivedData_, std::move(data));
        ++receivedDataReplacements_;
        // Both counts are offsets into the old bytes and mean nothing for the new ones, so the
        // next search starts from the front.
        receivedDataSearched_ = 0;
        receivedDataChecked_ = 0;
        findReceivedFramesEnd();
        // A drop still running belonged to the replaced buffer. Ending it lets the next arrivals
        // be stored again, and its line is logged once the lock is released.
        if (receiveBound_.dropping()) {
            ended = receiveBound_.end();
        }
    }
    if (ended) {
        log(*ended);
    }
    return replaced;
}

// The callback runs under receiveMutex_ with the buffer moved out, so it must work on its argument
// alone and return whatever is to stay.
void Transport::updateReceivedData(const std::function<Data(Data)>& update) {
    std::lock_guard lock(receiveMutex_);
    receivedDataHandedToSearch_ += receivedData_.size();
    receivedData_ = update(std::move(receivedData_));
    ++receivedDataReplacements_;
    receivedDataSearched_ = 0;
    receivedDataChecked_ = 0;
    findReceivedFramesEnd();
}

uint64_t Transport::receivedDataHandedToSearch() const {
    std::lock_guard lock(receiveMutex_);
    return receivedDataHandedToSearch_;
}

uint64_t Transport::receivedDataCuts() const {
    std::lock_guard lock(receiveMutex_);
    return receivedDataCuts_;
}

uint64_t Transport::receivedDataReplacements() const {
    std::lock_guard lock(receiveMutex_);
    return receivedDataReplacements_;
}

void Transport::splitReceivedData(uint8_t endByte, const std::function<Data(Data, size_t&)>& split) {
    std::lock_guard lock(receiveMutex_);
    // An empty searcher name marks the count as this method's own. After a named search the count
    // tells nothing about endByte, so the split starts again from the front.
    size_t searched = receivedDataSearcher_.empty() ? std::min(receivedDataSearched_, receivedData_.size()) : 0;
    receivedDataSearcher_.clear();
    // Only bytes not searched before are counted: a buffer of 100 with 80 already searched adds
    // 20.
    receivedDataHandedToSearch_ += receivedData_.size() - searched;
    receivedData_ = split(std::move(receivedData_), searched);
    receivedDataSearched_ = std::min(searched, receivedData_.size());
    receivedDataChecked_ = 0;
    frameEndByte_ = endByte;
    // The split reports as searched only bytes without an end byte, so a fully searched rest holds
    // no complete frame and needs no second scan.
    if (receivedDataSearched_ == receivedData_.size()) {
        receivedFramesEnd_ = 0;
    } else {
        findReceivedFramesEnd();
    }
}

void Transport::searchReceivedData(std::string_view searcher, const std::function<Data(Data, size_t&)>& search) {
    // The lambda takes three arguments, which picks the other overload instead of calling this one
    // again. Such a searcher keeps no checked count, so it is set to zero each time.
    searchReceivedData(searcher, [&search](Data buffer, size_t& searched, size_t& checked) {
        checked = 0;
        return search(std::move(buffer), searched);
    });
}

void Transport::searchReceivedData(std::string_view searcher,
                                   const std::function<Data(Data, size_t&, size_t&)>& search) {
    std::lock_guard lock(receiveMutex_);
    takeReceivedDataCounts(searcher);
    size_t searched = receivedDataSearched_;
    size_t checked = receivedDataChecked_;
    receivedDataHandedToSearch_ += receivedData_.size() - searched;
    receivedData_ = search(std::move(receivedData_), searched, checked);
    // The callback may return a shorter buffer than it was given, so the counts are held to the
    // new size: 60 searched of a remaining 40 becomes 40.
    receivedDataSearched_ = std::min(searched, receivedData_.size());
    receivedDataChecked_ = std::min(checked, receivedData_.size());
    findReceivedFramesEnd();
}

// Lets the callback look at the buffer without changing it. Only the checked count moves on, so a
// search under the same name still resumes where it stopped.
void Transport::checkReceivedData(std::string_view searcher, const std::function<void(const Data&, size_t&)>& check) {
    std::lock_guard lock(receiveMutex_);
    takeReceivedDataCounts(searcher);
    size_t checked = receivedDataChecked_;
    receivedDataHandedToSearch_ += receivedData_.size() - checked;
    check(receivedData_, checked);
    receivedDataChecked_ = std::min(checked, receivedData_.size());
}

// Call with receiveMutex_ held. What one searcher has passed over may matter to another, so a
// change of name sets both counts to zero; two names used in turn therefore read the buffer from
// the front each time.
void Transport::takeReceivedDataCounts(std::string_view searcher) {
    if (receivedDataSearcher_ != searcher) {
        receivedDataSearcher_ = searcher;
        receivedDataSearched_ = 0;
        receivedDataChecked_ = 0;
    }
    receivedDataSearched_ = std::min(receivedDataSearched_, receivedData_.size());
    receivedDataChecked_ = std::min(receivedDataChecked_, receivedData_.size());
}

bool Transport::quotesArrival(size_t count) {
    std::lock_guard lock(quoteMutex_);
    // The test comes before the arrival is added, so the one that crosses the bound is still
    // quoted in full, and only those after it are merely counted.
    if (quotedRun_ > arrivalQuoteBound) {
        unquotedBytes_ += count;
        ++unquotedArrivals_;
        return false;
    }
    quotedRun_ += count;
    return true;
}

void Transport::chargeQuotedRun(size_t count, size_t lineLength) {
    std::lock_guard lock(quoteMutex_);
    // quotesArrival has already charged the raw bytes, so only the extra length of the log line is
    // added: 10 bytes quoted in 34 characters add 24. A shorter line adds nothing, as the unsigned
    // difference would wrap.
    quotedRun_ += lineLength > count ? lineLength - count : 0;
}

// Applies the same test as quotesArrival but charges nothing, so asking does not use up the bound.
bool Transport::quotingArrivals() const {
    std::lock_guard lock(quoteMutex_);
    return quotedRun_ <= arrivalQuoteBound;
}

void Transport::endUnquotedArrivals() {
    size_t bytes = 0;
    size_t arrivals = 0;
    {
        // Totals are taken and cleared in one step, so an arrival counted meanwhile falls wholly
        // into this run or the next. Logging waits until the lock is free.
        std::lock_guard lock(quoteMutex_);
        quotedRun_ = 0;
        bytes = std::exchange(unquotedBytes_, 0);
        arrivals = std::exchange(unquotedArrivals_, 0);
    }
    if (arrivals > 0) {
        log("[tovo] not quoted: " + std::to_string(bytes) + " bytes in " + std::to_string(arrivals) + " arrivals");
    }
}

// Call with receiveMutex_ held. Returns a line to log when a run was dropped without a known end
// byte; with one, the caller gets the line when the run ends.
std::optional<std::string> Transport::appendReceived(const uint8_t* bytes, size_t count) {
    const size_t received = receivedData_.size();
    receivedData_.append(bytes, count);
    if (frameEndByte_ && count > 0) {
        if (const void* last = ::memrchr(bytes, *frameEndByte_, count)) {
            // The offset is one past the last end byte: with 10 bytes held and the end byte at
            // index 2 of the new ones, it is 13.
            receivedFramesEnd_ = received + static_cast<size_t>(static_cast<const uint8_t*>(last) - bytes) + 1;
        }
    }
    // Only the run after the complete frames is dropped: a device that reads
    // late still gets every frame whole. Without a known end byte the run
    // ends with the drop.
    const size_t before = receivedData_.size();
    std::optional<std::string> overflow;
    if (frameEndByte_) {
        receiveBound_.cutUntilEnd(receivedData_, receivedFramesEnd_);
    } else {
        overflow = receiveBound_.dropRun(receivedData_, receivedFramesEnd_);
    }
    const size_t kept = receivedData_.size();
    const size_t dropped = before - kept;
    if (dropped > 0) {
        ++receivedDataCuts_;
        // The bytes went from just after the frames; the searched bytes are
        // counted from the front.
        const auto fromFront = [&](size_t& counted) {
            // Counts within the frames stay, since those bytes did not move. With frames ending at
            // 100 and 30 bytes dropped, 150 becomes 120; with 80 dropped it stops at 100. The
            // inner min keeps the unsigned subtraction from wrapping.
            if (counted > receivedFramesEnd_) {
                counted = std::max(receivedFramesEnd_, counted - std::min(counted, dropped));
            }
        };
        fromFront(receivedDataSearched_);
        fromFront(receivedDataChecked_);
    }
    return overflow;
}

// Call with receiveMutex_ held after the buffer was changed other than by appending. Scans from
// the back and yields 0 when no end byte is known or found, so the whole buffer then counts as an
// unfinished run.
void Transport::findReceivedFramesEnd() {
    const void* last = frameEndByte_ && !receivedData_.empty()
                           ? ::memrchr(receivedData_.data(), *frameEndByte_, receivedData_.size())
                           : nullptr;
    receivedFramesEnd_ = last ? static_cast<size_t>(static_cast<const uint8_t*>(last) - receivedData_.data()) + 1 : 0;
}

// The list is a snapshot, but the requests in it are shared and go on changing as they are sent.
std::vector<std::shared_ptr<SendDataRequest>> Transport::sendDataRequests() const {
    std::lock_guard lock(queueMutex_);
    return {requests_.begin(), requests_.end()};
}

std::shared_ptr<SendDataRequest> Transport::currentRequest() const {
    std::lock_guard lock(queueMutex_);
    return requests_.empty() ? nullptr : requests_.front();
}

void Transport::setOptions(const platform::Value::Dictionary& options) {
    std::string text = "{";
    for (const auto& [key, value] : options) {
        // A text longer than the opening brace means an entry came before, so two options read as
        // { a: 1, b: 2 } and none as {}.
        text += (text.size() > 1 ? ", " : " ") + key + ": " + value.toJson().dump();
    }
    text += options.empty() ? "}" : " }";
    log("[tovo] " + text);
}

// The base versions of this, connect, disconnect and setup have nothing to wait for: they report
// success on the caller's thread before returning.
void Transport::applyOptions(Completion complete) {
    if (complete) {
        complete({});
    }
}

void Transport::connect(Completion complete) {
    if (complete) {
        complete({});
    }
}

void Transport::disconnect(Completion complete) {
    if (complete) {
        complete({});
    }
}

void Transport::cancelConnection() {
    // Goes through the virtual disconnect, so a link with its own closing steps runs them here
    // too. The empty callback spares overrides a null completion.
    disconnect([](platform::Result<void>) {});
}

void Transport::setup(Completion complete) {
    if (complete) {
        complete({});
    }
}

// A link overrides this to supply a request type that knows how to write to it.
std::shared_ptr<SendDataRequest> Transport::makeRequest(Data data, int64_t attempts, std::optional<double> timeout) {
    return SendDataRequest::create(std::move(data), attempts, timeout);
}

void Transport::send(const Data& data, Check checkResponse, DataCompletion complete) {
    auto request = makeRequest(data, 1, std::nullopt);
    // Check and completion must be in place before the request is queued, because the send queue
    // may start on it at once.
    request->check = std::move(checkResponse);
    request->complete = std::move(complete);
    send(request);
}

void Transport::send(const std::shared_ptr<SendDataRequest>& request) {
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    dispatchQueue_->async([weakSelf, request] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        logLazily([&] {
            const std::string readable = logQuote(request->data());
            const std::string hex = logQuoteHex(request->data());
            return "[tovo] [Req #" + std::to_string(request->thisId()) + "] send: " + readable + " " +
                   (readable != hex ? "[" + hex + "]" : std::string());
        });
        request->setTransport(self);
        bool onlyOne = false;
        {
            std::lock_guard lock(self->queueMutex_);
            self->requests_.push_back(request);
            // Only a request that found the queue empty starts the writing. Otherwise an earlier
            // one is still under way, and finishStep moves on to this one in its turn.
            onlyOne = self->requests_.size() == 1;
        }
        if (onlyOne) {
            self->processNextRequestStep();
        }
    });
}

// Queues a marker block and waits until it runs or until bound seconds have passed. True means the
// marker had its turn, not that the requests were answered.
bool Transport::flushQueuedSends(double bound) {
    // On the send queue itself the wait could never end; sends made from
    // there are not behind this block anyway.
    if (DispatchQueue::currentQueue() == dispatchQueue_) {
        return true;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        bool flushed = false;
        bool expired = false;
    };
    // Shared because the marker may run after the wait has expired and this call has returned; it
    // then still has a valid object to set.
    auto wait = std::make_shared<Wait>();
    const auto signal = [wait](bool flushed) {
        {
            std::lock_guard lock(wait->mutex);
            (flushed ? wait->flushed : wait->expired) = true;
        }
        wait->changed.notify_all();
    };
    dispatchQueue_->async([signal] { signal(true); });
    // A link that takes no bytes would hold the caller (the main thread, the
    // windows with it) for as long as its writes wait for room.
    auto clock = platform::Clock::current();
    const auto timer = clock->schedule(clock->now() + bound, [signal] { signal(false); });
    bool flushed = false;
    {
        std::unique_lock lock(wait->mutex);
        // The condition is tested before sleeping and after each wakeup, so a signal that came
        // early is not missed.
        wait->changed.wait(lock, [&] { return wait->flushed || wait->expired; });
        flushed = wait->flushed;
    }
    clock->unschedule(timer);
    if (!flushed) {
        for (const auto& request : sendDataRequests()) {
            const auto& bytes = request->data();
            // The offset is held within the data so the cut stays in range: a request of 100 bytes
            // with 40 written logs the last 60.
            const auto offset = std::clamp<int64_t>(request->dataOffset(), 0, static_cast<int64_t>(bytes.size()));
            log("[tovo] not sent before the link closed: " +
                logQuote(bytes.subdata(offset, static_cast<int64_t>(bytes.size()) - offset)));
        }
    }
    return flushed;
}

void Transport::processNextRequest() {
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    dispatchQueue_->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->processNextRequestStep();
        }
    });
}

// Runs on dispatchQueue_. It leaves the head in place while it is written and answered; finishStep
// is what removes it.
void Transport::processNextRequestStep() {
    std::shared_ptr<SendDataRequest> head = currentRequest();
    if (!head) {
        return;
    }
    if (head->data().empty()) {
        // Never retried: resending nothing cannot succeed.
        removeHead(head);
        if (head->complete) {
            DispatchQueue::main()->async([complete = head->complete] {
                complete(std::unexpected(TovoError::transportError("Empty data to send").error()));
            });
        }
        // The empty request is already off the queue, so this takes the next one, and the
        // recursion ends at a sendable request or an empty queue.
        processNextRequestStep();
        return;
    }
    // The receive buffer stays as it is: its bytes may be the front of a
    // reading whose rest is still on its way, and an answer that the request
    // checks goes to the request, never to the buffer.
    head->beginAttempt();
    // The attempt has begun and its timeout is running before the write, so an answer that arrives
    // during the write is not taken for one to an unwritten request.
    head->startTimeout();
    head->write();
}

// Ends whichever request is at the head when the block runs, which may not be the one at the time
// of the call. Use finishRequest where that matters.
void Transport::finishCurrentRequest(std::optional<platform::Error> error) {
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    dispatchQueue_->async([weakSelf, error = std::move(error)]() mutable {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (auto head = self->currentRequest()) {
            self->finishStep(head, std::nullopt, std::move(error));
        }
    });
}

void Transport::finishRequest(const std::shared_ptr<SendDataRequest>& request, uint64_t attempt,
                              std::optional<platform::Error> error) {
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    dispatchQueue_->async([weakSelf, request, attempt, error = std::move(error)]() mutable {
        if (auto self = weakSelf.lock()) {
            self->finishStep(request, attempt, std::move(error));
        }
    });
}

void Transport::finishStep(const std::shared_ptr<SendDataRequest>& request, std::optional<uint64_t> attempt,
                           std::optional<platform::Error> error) {
    // A timeout and an answer can both ask for the same end. The first removes the request, and
    // the second stops here.
    if (currentRequest() != request) {
        return;
    }
    // A late end from an earlier attempt must not end the current one: one queued for attempt 1 is
    // ignored once attempt 2 is out.
    if (attempt && request->attemptNumber() != *attempt) {
        return;
    }
    request->cancelTimeout();
    if (error && request->attempts() > 0) {
        {
            std::lock_guard lock(answerMutex_);
            // Bytes the failed attempt still held go to the receive buffer before the reset, so
            // the new attempt starts with no part of an old answer.
            endTaking(request);
            request->reset();
        }
        processNextRequestStep();
        return;
    }
    // Off the queue before the requester hears of it, so bytes that follow
    // the completion are never taken for this request's answer.
    {
        std::lock_guard lock(answerMutex_);
        endTaking(request);
        removeHead(request);
    }
    if (request->complete) {
        // An error wins over response data that has already come in.
        platform::Result<Data> result =
            error ? platform::Result<Data>(std::unexpected(std::move(*error))) : platform::Result<Data>(request->responseData());
        DispatchQueue::main()->async(
            [complete = request->complete, result = std::move(result)]() mutable { complete(std::move(result)); });
    }
    // The completion is only queued on the main queue, so the next request may be written before
    // the requester hears of this one.
    processNextRequestStep();
}

void Transport::removeHead(const std::shared_ptr<SendDataRequest>& request) {
    {
        std::lock_guard lock(queueMutex_);
        // Comparing with the front makes a second removal harmless: it cannot take off the request
        // that has moved up since.
        if (requests_.empty() || requests_.front() != request) {
            return;
        }
        requests_.pop_front();
    }
    // An answered request ends the run of arrivals; a write that awaits no
    // answer (an acknowledgement per arrival) tells nothing of the stream.
    if (request->awaitsAnswer()) {
        endUnquotedArrivals();
    }
}

// Call with answerMutex_ held. A null request ends whatever taking is under way; otherwise only
// that request's own is ended.
void Transport::endTaking(const std::shared_ptr<SendDataRequest>& request) {
    if (!taking_.taker || (request && taking_.request != request)) {
        return;
    }
    Data onward;
    taking_.taker->end(onward);
    taking_ = Taking();
    if (!onward.empty()) {
        didReceive(onward);
    }
}

void Transport::receive(const Data& data) {
    auto head = currentRequest();
    if (head && head->awaitsAnswer()) {
        offer(head, data);
        return;
    }
    didReceive(data);
}

void Transport::offer(const std::shared_ptr<SendDataRequest>& head, const Data& data) {
    // Without a rule the request judges the bytes itself, and no taking is set up.
    if (!head->answerRule) {
        head->receive(data);
        return;
    }
    std::lock_guard lock(answerMutex_);
    const uint64_t attempt = head->attemptNumber();
    // Ended meanwhile, or not written yet: nothing can answer it.
    if (currentRequest() != head || attempt == 0) {
        didReceive(data);
        return;
    }
    if (taking_.request != head || taking_.attempt != attempt) {
        // The old taking ends first because its leftover bytes go into the receive buffer, which
        // the new taker is given to start from.
        endTaking(nullptr);
        taking_ = Taking{head, attempt, std::make_unique<AnswerTaker>(*head->answerRule, receivedData())};
    }
    const bool before = taking_.taker->answered();
    Data onward;
    const bool answered = taking_.taker->take(data, onward);
    if (!onward.empty()) {
        didReceive(onward);
    }
    // More bytes may arrive before the queue removes the request, so only the change from
    // unanswered to answered finishes it.
    if (answered && !before) {
        head->setResponseData(taking_.taker->answer());
        // finishStep locks answerMutex_, which is held here, so the end is passed through the
        // queue.
        finishRequest(head, attempt, std::nullopt);
    }
}

void Transport::didReceive(const Data& data) {
    auto device = delegate_.lock();
    // A device that does not parse for scans gets the bytes at once, with anything still buffered
    // in front of them to keep the order.
    if (device && !device->shouldParseForScans()) {
        Data fresh;
        {
            std::lock_guard lock(receiveMutex_);
            receivedData_.append(data);
            fresh = std::exchange(receivedData_, Data());
            receivedDataSearched_ = 0;
            receivedDataChecked_ = 0;
            receivedFramesEnd_ = 0;
        }
        if (!fresh.empty()) {
            DeviceManagerDelegate::shared()->postNewTransportData(fresh, device);
        }
        return;
    }
    std::vector<std::string> lines;
    {
        std::lock_guard lock(receiveMutex_);
        const uint8_t* bytes = data.data();
        size_t left = data.size();
        while (left > 0) {
            // Data is taken one frame at a time. With a newline as end byte, "ab\ncd" appends
            // "ab", then the newline, then "cd" as an unfinished run.
            const void* found = frameEndByte_ ? std::memchr(bytes, *frameEndByte_, left) : nullptr;
            const size_t lead = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes) : left;
            if (receiveBound_.dropping()) {
                // A run over the cap goes on up to and including its end
                // byte; the frame after that is read again.
                const size_t gone = found ? lead + 1 : left;
                receiveBound_.drop(gone);
                if (found) {
                    lines.push_back(receiveBound_.end());
                }
                bytes += gone;
                left -= gone;
                continue;
            }
            // The bytes before an end byte still belong to the run the
            // buffer ends with, so that run is held to the cap before the
            // end byte makes it a frame.
            if (auto line = appendReceived(bytes, lead)) {
                lines.push_back(std::move(*line));
            }
            bytes += lead;
            left -= lead;
            // Appending the lead may itself have started a drop. The end byte then stays for the
            // next pass, where the branch above consumes it and ends the drop.
            if (found && !receiveBound_.dropping()) {
                static_cast<void>(appendReceived(bytes, 1));
                ++bytes;
                --left;
            }
        }
    }
    for (const auto& line : lines) {
        log(line);
    }
    // Arrivals that come before the main queue has run share one notice. Without a device the
    // bytes just stay in the buffer.
    if (!device || deliveryPending_.exchange(true)) {
        return;
    }
    std::weak_ptr<Transport> weakSelf = weak_from_this();
    DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // Cleared before delivery, so bytes that arrive while the device reads queue another
        // notice instead of waiting unannounced.
        self->deliveryPending_.store(false);
        self->deliverReceived();
    });
}

void Transport::deliverReceived() {
    // The delegate is looked up again, as it may have changed or gone since the notice was queued.
    if (auto current = delegate_.lock()) {
        current->transportReceiveNewData();
    }
}

std::string Transport::description() const {
    // The free function needs its namespace here, because the member of the same name hides it.
    return typeName(*this) + " state: " + std::string(tovo::description(state()));
}

}  // namespace tovo
