#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Tovo/Sources/ConnectionState.hpp"
#include "Tovo/Sources/DeviceIdentifier.hpp"
#include "Tovo/Sources/DeviceTransportType.hpp"
#include "Tovo/Sources/Transports/AnswerRule.hpp"
#include "Tovo/Sources/Transports/SendDataRequest.hpp"
#include "Tovo/Sources/Util/ReceiveBufferBound.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace tovo {

class Device;

// The byte link between one device and its hardware: a receive buffer, and a
// send queue that writes one request at a time, collects its answer, times it
// out and resends it while attempts are left. Each link derives from it,
// opens and closes the link, writes bytes and hands received bytes to
// receive().
class Transport : public std::enable_shared_from_this<Transport> {
public:
    using Completion = std::function<void(platform::Result<void>)>;
    using DataCompletion = SendDataRequest::Completion;
    using Check = SendDataRequest::Check;

    static std::shared_ptr<Transport> create();
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The serial queue on which the send-queue steps run, in order.
    const std::shared_ptr<platform::DispatchQueue>& dispatchQueue() const { return dispatchQueue_; }
    // "com.carrowin.tovo.receiveData": for links that serialise their own
    // receive work. The buffer has a lock of its own, so no link needs the
    // queue to guard it (the links append from their callbacks directly),
    // and calling into the transport from this queue is safe too.
    const std::shared_ptr<platform::DispatchQueue>& receiveDataDispatchQueue() const { return receiveQueue_; }

    std::shared_ptr<Device> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<Device>& device);

    double connectionTimeout() const { return connectionTimeout_.load(); }
    void setConnectionTimeout(double seconds) { connectionTimeout_.store(seconds); }
    double readWriteTimeout() const { return readWriteTimeout_.load(); }
    void setReadWriteTimeout(double seconds) { readWriteTimeout_.store(seconds); }

    platform::Data receivedData() const;
    size_t receivedDataSize() const;
    // The buffer's log quote (logQuote()), made where the bytes lie: a copy
    // of the buffer on every arrival would cost as much as all the bytes
    // already in it.
    std::string quotedReceivedData() const;
    void setReceivedData(platform::Data data);
    // Empties the receive buffer in one step and returns what it held, so
    // that a reader that drops the bytes counts every one of them: a byte
    // that arrives while it looks is either in what it gets or left behind.
    platform::Data takeReceivedData();
    // Replaces the buffer by a function of it in one step, so that no append
    // falls between reading and writing back.
    void updateReceivedData(const std::function<platform::Data(platform::Data)>& update);
    // How many bytes the readers of the receive buffer were handed to search,
    // over the link's life: all of it by updateReceivedData(), those after
    // the searched count by splitReceivedData() and searchReceivedData(),
    // those after the checked count by checkReceivedData(). A reader that
    // searches each byte once keeps it in proportion to the bytes received.
    uint64_t receivedDataHandedToSearch() const;
    // How often the receive buffer was cut back to its cap: a parser that
    // sees the count change knows that its buffer begins inside a frame.
    uint64_t receivedDataCuts() const;
    // How often the receive buffer was replaced outright (setReceivedData(),
    // takeReceivedData(), updateReceivedData()): a reader that keeps places
    // in it starts over.
    uint64_t receivedDataReplacements() const;
    // The device's cut of the buffer into frames ended by `endByte`, in one
    // step like updateReceivedData(). `searched` comes in as the count the
    // previous cut left (how many leading bytes are known to hold no end
    // byte; 0 after any other change of the buffer) and goes out as the count
    // for the next cut, so that each arrival is searched once. From then on
    // the buffer's cap spares the frames ended by `endByte` that wait for the
    // device: only a run of bytes after the last of them is cut.
    void splitReceivedData(uint8_t endByte,
                           const std::function<platform::Data(platform::Data, size_t& searched)>& split);
    // The same count for a reader whose frames end in no single byte: the
    // buffer's cap stays as it is. `searcher` names what the count counts:
    // it comes in as 0 when another search (or splitReceivedData()) left it.
    void searchReceivedData(std::string_view searcher,
                            const std::function<platform::Data(platform::Data, size_t& searched)>& search);
    // A reader that also looks for something besides its frames (an answer
    // that ends what it waits for) keeps a second count, `checked`, on the
    // same buffer: checkReceivedData() reads the buffer where it lies and
    // moves that count alone, and this search, which moves `searched`, keeps
    // `checked` true for the buffer it hands back (less what it took from the
    // front). Both come in as 0 when another searcher or any change other
    // than an arrival left them; the plain search above sets `checked` to 0.
    void searchReceivedData(
        std::string_view searcher,
        const std::function<platform::Data(platform::Data, size_t& searched, size_t& checked)>& search);
    void checkReceivedData(std::string_view searcher,
                           const std::function<void(const platform::Data&, size_t& checked)>& check);

    ConnectionState state() const { return state_.load(); }
    void setState(ConnectionState state) { state_.store(state); }

    // A snapshot of the send queue; the first one is being written.
    std::vector<std::shared_ptr<SendDataRequest>> sendDataRequests() const;
    std::shared_ptr<SendDataRequest> currentRequest() const;

    // Link identity, for the device's transportType and identifier.
    virtual DeviceTransportType transportType() const { return DeviceTransportType::unknown; }
    virtual std::optional<DeviceIdentifier> identifier() const { return std::nullopt; }
    // Battery client of the link, where it has one.
    virtual bool hasBatteryClient() const { return false; }
    virtual bool isBatteryClientEnabled() const { return false; }
    virtual int64_t batteryPercentage() const { return -1; }
    virtual std::string batteryPowerStateDescription() const { return "unknown"; }

    virtual bool isNordicChip() const { return false; }
    virtual platform::Value::Dictionary options() const { return {}; }
    virtual void setOptions(const platform::Value::Dictionary& options);
    virtual void applyOptions(Completion complete);
    virtual void connect(Completion complete);
    virtual void disconnect(Completion complete);
    virtual void cancelConnection();
    // The step after the link opened, before the device's own set-up.
    virtual void setup(Completion complete);

    // Queues the bytes as a one-attempt request; the completion runs on the
    // main queue.
    virtual void send(const platform::Data& data, Check checkResponse, DataCompletion complete);
    virtual void send(const std::shared_ptr<SendDataRequest>& request);
    virtual void processNextRequest();
    // Ends the request being written (absent error: success). Prefer
    // SendDataRequest::finish(), which cannot end the wrong request.
    virtual void finishCurrentRequest(std::optional<platform::Error> error);
    // Ends `request` when `attempt` is still its running attempt at the head
    // of the queue; otherwise it came too late and does nothing.
    void finishRequest(const std::shared_ptr<SendDataRequest>& request, uint64_t attempt,
                       std::optional<platform::Error> error);

    // The receiving rule of every link: bytes go to the request being written
    // when it awaits an answer, else to the receive buffer.
    void receive(const platform::Data& data);
    // Hands an arrival to `head`, the request being written. With an answer
    // rule, the request gets its answer frame and the reading path every
    // other byte, in its place, in this arrival and later ones, the bytes of a
    // frame still arriving when the attempt ends included; with a check
    // alone, the request gets every byte until the check accepts.
    void offer(const std::shared_ptr<SendDataRequest>& head, const platform::Data& data);
    // Appends to the receive buffer and tells the device.
    void didReceive(const platform::Data& data);
    // Ends a run of arrivals, with one line that counts those not quoted:
    // the device as it posts a scan, the link as it closes.
    void endUnquotedArrivals();
    // Whether the link still quotes what arrives (see quotesArrival()): a
    // driver that shows its buffer as bytes arrive shows it only then.
    bool quotingArrivals() const;
    // Logs the line `quote` builds about an arrival whose bytes were counted
    // already (a driver's view of its buffer, the event that brought them)
    // while the link still quotes what arrives; false once it does not. The
    // run is charged with the whole line, as logArrival() charges its own.
    template <std::invocable Quote>
    bool logWhileQuoting(Quote&& quote, std::string_view file = __builtin_FILE(),
                         std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE()) {
        return logQuotedLine(quotingArrivals(), 0, std::forward<Quote>(quote), file, function, line);
    }

    virtual std::string description() const;

    // A request of the link's own kind, for drivers that prepare requests
    // (attempts, time-out) before send(request); the base makes a plain one.
    virtual std::shared_ptr<SendDataRequest> makeRequest(platform::Data data, int64_t attempts,
                                                         std::optional<double> timeout);

protected:
    Transport();
    // How long a closing link waits for the sends made before the close.
    static constexpr double flushBound = 0.5;
    // Waits until every send made so far has reached the send queue, and the
    // one at its head has been written: a link that closes synchronously calls
    // it first, or a command sent just before the close never goes out. Gives
    // up after `bound` seconds on the dispatch clock, logging what was not
    // sent; false then. The link's close must then end a write that still
    // waits.
    bool flushQueuedSends(double bound = flushBound);

    // The lines that quote each arrival of received bytes would let a peer
    // that never ends a frame grow the log as fast as it sends. Once a run
    // of more than arrivalQuoteBound bytes was quoted (counted as its lines'
    // length where that is more, see logArrival()) without an answered
    // request ending or the device posting a scan, the rest of the run goes
    // unquoted: quotesArrival() says whether the arrival of `count` bytes
    // gets its line.
    static constexpr size_t arrivalQuoteBound = 64 * 1024;
    bool quotesArrival(size_t count);
    // Logs the line `quote` builds for an arrival of `count` bytes while the
    // run is quoted; false once it is not. A line costs the log its fixed
    // part (what arrived where, and how) besides the bytes it shows, and for
    // a small arrival that part outweighs them: a 19-byte notification's
    // line is eleven times its size. So the run is charged with the line's
    // length where that is more than `count`, and its quoting lines stay
    // within the bound however finely the link cuts it.
    template <std::invocable Quote>
    bool logArrival(size_t count, Quote&& quote, std::string_view file = __builtin_FILE(),
                    std::string_view function = __builtin_FUNCTION(), uint64_t line = __builtin_LINE()) {
        return logQuotedLine(quotesArrival(count), count, std::forward<Quote>(quote), file, function, line);
    }

    // Hands the receive buffer to the device now, as the delivery that
    // didReceive() queues would: for a link whose every arrival is one whole
    // message, so that the device reads it before the next arrival joins it
    // in the buffer. Main queue.
    void deliverReceived();

private:
    // Adds what the line that quoted an arrival of `count` bytes cost the
    // log beyond `count` to the quoted run.
    void chargeQuotedRun(size_t count, size_t lineLength);
    template <std::invocable Quote>
    bool logQuotedLine(bool quoted, size_t count, Quote&& quote, std::string_view file, std::string_view function,
                       uint64_t line) {
        if (!quoted) {
            return false;
        }
        if (isLogging()) {
            std::string text = std::invoke(std::forward<Quote>(quote));
            chargeQuotedRun(count, text.size());
            log(text, file, function, line);
        }
        return true;
    }
    void processNextRequestStep();
    void finishStep(const std::shared_ptr<SendDataRequest>& request, std::optional<uint64_t> attempt,
                    std::optional<platform::Error> error);
    void removeHead(const std::shared_ptr<SendDataRequest>& request);
    // Ends the taking of `request`'s answer by its rule, handing the bytes
    // held for it to the reading path; answerMutex_ held.
    void endTaking(const std::shared_ptr<SendDataRequest>& request);
    // Swaps the whole receive buffer for `data` and returns what it held.
    // The counts kept on the old bytes say nothing of the new ones, and a
    // run being dropped up to its end byte ends with the buffer it was cut
    // from.
    platform::Data replaceReceivedData(platform::Data data);
    // Where the complete frames of the buffer end, after a change that left
    // anything in it; called with receiveMutex_ held.
    void findReceivedFramesEnd();
    // The counts `searcher` left, or none when another one searched last;
    // receiveMutex_ held.
    void takeReceivedDataCounts(std::string_view searcher);
    // Appends received bytes and drops the run after the last complete frame
    // once it passes the cap; returns the line to log when the run ends with
    // the drop (no end byte known). receiveMutex_ held.
    std::optional<std::string> appendReceived(const uint8_t* bytes, size_t count);

    std::shared_ptr<platform::DispatchQueue> dispatchQueue_;
    std::shared_ptr<platform::DispatchQueue> receiveQueue_;
    std::weak_ptr<Device> delegate_;
    std::atomic<double> connectionTimeout_{3.0};
    std::atomic<double> readWriteTimeout_{3.0};
    std::atomic<ConnectionState> state_{ConnectionState::disconnected};

    mutable std::mutex receiveMutex_;
    platform::Data receivedData_;
    ReceiveBufferBound receiveBound_{"receive buffer"};
    uint64_t receivedDataCuts_ = 0;
    uint64_t receivedDataReplacements_ = 0;
    uint64_t receivedDataHandedToSearch_ = 0;
    // The device's frame end byte, once it cut the buffer, and how many
    // leading bytes of the buffer run up to the last one of them: these are
    // complete frames, never cut.
    std::optional<uint8_t> frameEndByte_;
    size_t receivedFramesEnd_ = 0;
    size_t receivedDataSearched_ = 0;
    size_t receivedDataChecked_ = 0;
    // The searcher that left receivedDataSearched_ and receivedDataChecked_;
    // empty for splitReceivedData().
    std::string receivedDataSearcher_;
    // A delivery to the device is queued on the main queue: it will see the
    // bytes appended meanwhile, so they need no delivery of their own.
    std::atomic<bool> deliveryPending_{false};

    mutable std::mutex quoteMutex_;
    size_t quotedRun_ = 0;
    size_t unquotedBytes_ = 0;
    size_t unquotedArrivals_ = 0;

    mutable std::mutex queueMutex_;
    std::deque<std::shared_ptr<SendDataRequest>> requests_;

    // The attempt whose answer a rule takes. Held while an arrival is sorted
    // and while a request ends or is resent, so that bytes held for an
    // attempt reach the reading path ahead of any that come after it.
    std::mutex answerMutex_;
    struct Taking {
        std::shared_ptr<SendDataRequest> request;
        uint64_t attempt = 0;
        std::unique_ptr<AnswerTaker> taker;
    };
    Taking taking_;
};

}  // namespace tovo
