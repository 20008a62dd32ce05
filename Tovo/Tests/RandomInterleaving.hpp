#pragma once

// Randomized interleavings of a driver's readings and commands, over the
// CommandDuringAReading rows. A run draws the readings the device sends (from
// the row's set), the cuts of the device's bytes into arrivals, the row's
// commands (one or two at a time) between arrivals, and how each answer of
// the device comes: whole, split, glued to the reading ahead of it or behind
// it, late (once its request has timed out), or never. The choices come from
// a seeded generator in the tests and from a fuzzer's bytes in
// fuzz/RandomInterleavingFuzz.cpp.
//
// What a run must keep: every reading posted whole, once and in order; every
// command ended exactly once, with the row's result or an error, and with the
// row's result whenever every answer of the run came while its request
// waited; an answer that came while its request waited ends that request;
// and the run ends within a bounded number of clock steps with nothing left
// on the link's queue. An answer that comes after its request timed out
// cannot be told from the next command's on a link without sequence numbers:
// the next command may take it.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/ThreadPool.hpp"
#include "Tovo/Tests/CommandDuringAReadingRows.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tovo::random_interleaving {

using command_during_a_reading::CommandRow;
using platform::Data;

// The rows whose runs still break the rules above, each with the fault it
// shows: the tests skip them and the fuzz target leaves them out. A row goes
// from this list once its driver is mended.
struct KnownFault {
    std::string_view row;
    std::string_view fault;
};
inline constexpr KnownFault knownFaults[] = {
    // None now; an empty entry keeps the array well-formed.
    {"", ""},
};

inline std::optional<std::string_view> knownFault(std::string_view row) {
    for (const auto& known : knownFaults) {
        if (!known.row.empty() && known.row == row) {
            return known.fault;
        }
    }
    return std::nullopt;
}

// Where a run's choices come from.
class Choices {
public:
    virtual ~Choices() = default;
    // One of `count` ways (count > 0).
    virtual size_t pick(size_t count) = 0;
    // The choices ran out: the run then ends.
    virtual bool exhausted() const = 0;
    bool chance(size_t percent) { return pick(100) < percent; }
};

class SeededChoices final : public Choices {
public:
    explicit SeededChoices(uint32_t seed) : random_(seed) {}
    size_t pick(size_t count) override { return count <= 1 ? 0 : static_cast<size_t>(random_() % count); }
    bool exhausted() const override { return false; }

private:
    std::mt19937 random_;
};

// A fuzzer's input: one byte a choice (two for more than 256 ways); the run
// ends once they are used up.
class ByteChoices final : public Choices {
public:
    ByteChoices(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    size_t pick(size_t count) override {
        if (count <= 1) {
            return 0;
        }
        size_t value = next();
        if (count > 256) {
            value = value << 8 | next();
        }
        return value % count;
    }
    bool exhausted() const override { return at_ >= size_; }

private:
    uint8_t next() { return at_ < size_ ? bytes_[at_++] : 0; }

    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

struct Report {
    // Where the run broke the rules; none: it kept them.
    std::vector<std::string> faults;
    // What the run did, step by step.
    std::string steps;
    // The clock time the run took.
    double seconds = 0;
};

// One run of a row. Installs its own manual clock and manager for its
// lifetime.
class Interleaving {
public:
    // More steps than any run's end takes: past them, something never ends.
    static constexpr int endSteps = 120;
    static constexpr double endStep = 0.5;
    // Longer than any time a driver holds a command back once its link is
    // quiet.
    static constexpr int quietEndSteps = 2;

    // `echo`: each step is printed as it is taken, between the driver's log
    // lines when they are watched.
    Interleaving(const CommandRow& row, Choices& choices, bool echo = false)
        : row_(row), choices_(choices), readings_(row.readingSet()), echo_(echo) {}
    Interleaving(const Interleaving&) = delete;
    Interleaving& operator=(const Interleaving&) = delete;

    Report go(size_t actions) {
        gluedReadingsUntil_ = actions;
        begin();
        for (size_t action = 0; action < actions && !choices_.exhausted() && report_.faults.size() < 8; ++action) {
            switch (choices_.pick(10)) {
            case 0:
            case 1:
                addReading();
                break;
            case 2:
            case 3:
            case 4:
                arrive();
                break;
            case 5:
            case 6:
                command();
                break;
            case 7:
            case 8:
                answer();
                break;
            default: {
                const double seconds = 0.05 * static_cast<double>(1 + choices_.pick(16));
                step("T" + std::to_string(seconds).substr(0, 4));
                advance(seconds);
            }
            }
        }
        end();
        check();
        clear();
        return std::move(report_);
    }

private:
    // An answer of the device to one of the link's writes.
    struct Answer {
        Data bytes;
        // The request on the link as it was written.
        std::weak_ptr<SendDataRequest> request;
        bool awaited = false;
        // A reading, or an answer a reading needs: it always comes in time.
        bool kept = false;
    };
    // What the device owes, filled on the writing thread.
    struct Owed {
        std::mutex mutex;
        std::deque<Answer> answers;
        // Readings waiting for the request that they answer.
        std::deque<size_t> cards;
        // A write that awaited an answer got none from the device.
        bool silent = false;
    };
    // Bytes the device sends, in order; `sent` of them have arrived.
    struct Piece {
        Data bytes;
        size_t sent = 0;
        std::optional<Answer> answer;
    };
    enum class Mode { whole, split, ahead, behind, late, never };

    void begin() {
        link_ = row_.link();
        device_ = row_.make(link_.transport);
        auto peer = row_.peer();
        auto transport = std::weak_ptr<Transport>(link_.transport);
        const auto request = [transport]() -> std::shared_ptr<SendDataRequest> {
            auto link = transport.lock();
            return link ? link->currentRequest() : nullptr;
        };
        link_.answerWith([owed = owed_, peer, request, readings = readings_,
                          readingAnswers = row_.readingAnswers, needed = row_.readingsNeedAnswers](const Data& written) {
            Answer answer;
            if (auto current = request()) {
                answer.request = current;
                answer.awaited = current->awaitsAnswer();
            }
            std::lock_guard lock(owed->mutex);
            const bool answeredByReading = readingAnswers && readingAnswers(written);
            if (answeredByReading && !owed->cards.empty()) {
                answer.bytes = readings[owed->cards.front()].bytes;
                answer.kept = true;
                owed->cards.pop_front();
            } else {
                for (const auto& part : peer(written)) {
                    answer.bytes.append(part);
                }
                answer.kept = needed;
            }
            if (!answer.bytes.empty()) {
                owed->answers.push_back(std::move(answer));
            } else if (answer.awaited && !answeredByReading) {
                owed->silent = true;
            }
            return std::vector<Data>{};
        });
        if (link_.holdReplies) {
            link_.holdReplies([owed = owed_, request, needed = row_.readingsNeedAnswers](const Data& reply) {
                Answer answer;
                answer.bytes = reply;
                if (auto current = request()) {
                    answer.request = current;
                    answer.awaited = current->awaitsAnswer();
                }
                answer.kept = needed;
                std::lock_guard lock(owed->mutex);
                owed->answers.push_back(std::move(answer));
            });
        }
        settle();
        started_ = clock_.clock().now();
    }

    // The device sends a reading next: unasked, or as the answer to the
    // driver's next request that a reading answers.
    void addReading() {
        if (row_.readingsOneAtATime && !driverIdle()) {
            return;
        }
        if (row_.readingGap > 0) {
            // Not while an answer is held: the clock would run past its
            // request's time-out.
            if (placing_) {
                return;
            }
            advance(row_.readingGap);
        }
        size_t index = choices_.pick(readings_.size());
        // The same reading twice in a row may be one the driver rightly
        // takes for the card still lying there.
        if (readings_.size() > 1 && index == lastReading_) {
            index = (index + 1) % readings_.size();
        }
        lastReading_ = index;
        ++readingsDrawn_;
        for (const auto& scan : readings_[index].scans) {
            expected_.push_back(scan);
        }
        step("R" + std::to_string(index));
        if (row_.readingAnswers) {
            std::lock_guard lock(owed_->mutex);
            owed_->cards.push_back(index);
            return;
        }
        stream_.push_back({readings_[index].bytes, 0, std::nullopt});
    }

    bool driverIdle() {
        std::lock_guard lock(owed_->mutex);
        return !placing_ && undelivered() == 0 && owed_->answers.empty() &&
               link_.transport->sendDataRequests().empty();
    }

    // The rest of a reading or answer whose front has come, for a driver
    // that takes a quiet line for whole.
    void finishPiece() {
        if (row_.quietEndsReading && !stream_.empty() && stream_.front().sent > 0) {
            deliver(pieceLeft());
        }
    }

    // Some of the bytes the device has sent arrive: up to the end of the
    // piece they begin in, or any count.
    void arrive() {
        const size_t left = undelivered();
        if (left == 0) {
            addReading();
            return;
        }
        const size_t count = choices_.chance(30) ? pieceLeft() : 1 + choices_.pick(std::min<size_t>(left, 40));
        deliver(count);
    }

    void command() {
        if (!row_.command) {
            addReading();
            return;
        }
        const bool completes = !row_.result.empty();
        const size_t open = static_cast<size_t>(std::count_if(
            results_.begin(), results_.end(), [](const auto& result) { return result->empty(); }));
        if ((completes && open >= 2) || (!completes && issued_ >= 6)) {
            arrive();
            return;
        }
        const size_t count = (!completes || open == 0) && choices_.chance(30) ? 2 : 1;
        step("C" + std::to_string(count));
        for (size_t index = 0; index < count; ++index) {
            auto result = std::make_shared<std::vector<std::string>>();
            if (completes) {
                results_.push_back(result);
            }
            ++issued_;
            row_.command(*device_, [result](std::string text) { result->push_back(std::move(text)); });
        }
        settle();
    }

    // The device's oldest answer not yet sent.
    void answer() {
        std::optional<Answer> next = takeAnswer();
        if (!next) {
            arrive();
            return;
        }
        place(std::move(*next), true);
    }

    std::optional<Answer> takeAnswer() {
        std::lock_guard lock(owed_->mutex);
        if (owed_->answers.empty()) {
            return std::nullopt;
        }
        Answer next = std::move(owed_->answers.front());
        owed_->answers.pop_front();
        return next;
    }

    void place(Answer answer, bool mayBeLate) {
        static constexpr Mode modes[] = {Mode::whole, Mode::split, Mode::ahead, Mode::behind, Mode::never, Mode::late};
        const Mode mode = modes[choices_.pick(answer.kept ? 4 : mayBeLate ? 6 : 5)];
        static constexpr const char* names[] = {"whole", "split", "ahead", "behind", "late", "never"};
        step(std::string("A") + names[static_cast<int>(mode)] + "(" + std::to_string(answer.bytes.size()) + ")");
        if (mode == Mode::never) {
            if (answer.awaited) {
                unclean_ = true;
            }
            return;
        }
        if (mode == Mode::late) {
            waitUntilEnded(answer.request.lock());
            stream_.push_back({answer.bytes, 0, std::move(answer)});
            return;
        }
        // A driver that asks the device about each reading (its TID) sends
        // more answers for each: were every answer free to bring a reading
        // glued to it, the readings would breed without end.
        const bool glues = !row_.readingAnswers && readingsDrawn_ < gluedReadingsUntil_;
        // The answer is on its way: the driver is not done yet.
        placing_ = true;
        if (mode == Mode::ahead && undelivered() == 0 && glues) {
            addReading();
        }
        const size_t ahead = undelivered();
        const size_t size = answer.bytes.size();
        stream_.push_back({answer.bytes, 0, std::move(answer)});
        size_t behind = 0;
        if (mode == Mode::behind && glues) {
            const size_t pieces = stream_.size();
            addReading();
            behind = stream_.size() > pieces ? stream_.back().bytes.size() : 0;
        }
        placing_ = false;
        if (mode == Mode::ahead && ahead > 0) {
            const auto& before = stream_[stream_.size() - 2];
            const size_t glued = 1 + choices_.pick(std::min(ahead, before.bytes.size() - before.sent));
            deliverInCuts(ahead - glued);
            deliver(glued + size);
            return;
        }
        deliverInCuts(ahead);
        if (mode == Mode::split && size > 1) {
            const size_t first = 1 + choices_.pick(size - 1);
            deliver(first);
            deliver(size - first);
            return;
        }
        deliver(size + (behind > 0 ? 1 + choices_.pick(behind) : 0));
    }

    // Every answer owed so far comes now, as drawn; late only when no other
    // answer is being held back already.
    void placeOwed() {
        while (auto next = takeAnswer()) {
            place(std::move(*next), !waitingLate_);
        }
    }

    // Moves the clock on, timer by timer, so that what each timer sets off
    // has settled before the clock moves again; the device first sends
    // what it owes.
    void advance(double seconds) {
        auto& clock = clock_.clock();
        const double target = clock.now() + seconds;
        for (int timers = 0;; ++timers) {
            placeOwed();
            finishPiece();
            const double next = clock.nextDeadline();
            const double now = clock.now();
            if (next < 0 || next > target) {
                clock.advance(target - now);
                settle();
                placeOwed();
                return;
            }
            if (timers > 10'000) {
                fault("timers without end: one falls due at " + std::to_string(next - started_) + " s");
                return;
            }
            clock.advance(std::max(0.0, next - now));
            settle();
        }
    }

    void waitUntilEnded(const std::shared_ptr<SendDataRequest>& request) {
        waitingLate_ = true;
        for (int steps = 0; request && queued(request); ++steps) {
            if (steps > 600) {
                fault("a request still waits after 60 s: " + request->data().hexString());
                break;
            }
            advance(0.1);
        }
        waitingLate_ = false;
    }

    bool queued(const std::shared_ptr<SendDataRequest>& request) const {
        const auto requests = link_.transport->sendDataRequests();
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    }

    size_t undelivered() const {
        size_t count = 0;
        for (const auto& piece : stream_) {
            count += piece.bytes.size() - piece.sent;
        }
        return count;
    }

    size_t pieceLeft() const { return stream_.front().bytes.size() - stream_.front().sent; }

    void deliverInCuts(size_t count) {
        while (count > 0) {
            const size_t cut = std::min(count, choices_.chance(30) ? pieceLeft() : 1 + choices_.pick(std::min<size_t>(count, 40)));
            deliver(cut);
            count -= cut;
        }
    }

    // The next `count` bytes the device sent arrive in one piece.
    void deliver(size_t count) {
        Data bytes;
        std::vector<Answer> ended;
        while (count > 0 && !stream_.empty()) {
            auto& piece = stream_.front();
            const size_t take = std::min(count, piece.bytes.size() - piece.sent);
            bytes.append(piece.bytes.subdata(static_cast<int64_t>(piece.sent), static_cast<int64_t>(take)));
            piece.sent += take;
            count -= take;
            if (piece.sent == piece.bytes.size()) {
                if (piece.answer) {
                    ended.push_back(std::move(*piece.answer));
                }
                stream_.pop_front();
            }
        }
        if (bytes.empty()) {
            return;
        }
        // Whether each answer that ends here comes while its request waits.
        std::vector<std::shared_ptr<SendDataRequest>> waiting;
        for (const auto& answer : ended) {
            auto request = answer.request.lock();
            if (request && answer.awaited && queued(request) && link_.transport->currentRequest() == request) {
                waiting.push_back(request);
            } else if (answer.awaited) {
                unclean_ = true;
            }
        }
        step("+" + std::to_string(bytes.size()));
        link_.deliver(bytes);
        settle();
        for (const auto& request : waiting) {
            if (queued(request)) {
                fault("an answer came while its request waited, and the request goes on waiting: " +
                      request->data().readableString());
            }
        }
    }

    // The run ends: what the device still owes comes as drawn, and the clock
    // runs until every command has ended and the link's queue is empty, and
    // stays so for quietEndSteps clock steps without a step of the run: a
    // driver may hold a command back out of the link's sight (until the
    // link was quiet for a while after a time-out), and one that goes out
    // later would have its answer, and the readings drawn with it, placed
    // after the run's end.
    void end() {
        step("|");
        while (auto next = takeAnswer()) {
            place(std::move(*next), true);
        }
        deliverInCuts(undelivered());
        bool stopped = !row_.stop;
        int quiet = 0;
        size_t stepsSeen = stepCount_;
        for (int steps = 0;; ++steps) {
            placeOwed();
            deliverInCuts(undelivered());
            bool cards = false;
            {
                std::lock_guard lock(owed_->mutex);
                cards = !owed_->cards.empty() || !owed_->answers.empty();
            }
            const bool open = std::any_of(results_.begin(), results_.end(),
                                          [](const auto& result) { return result->empty(); });
            if (!stopped && !cards && !open) {
                row_.stop(*device_);
                stopped = true;
                settle();
                continue;
            }
            const bool idle =
                stopped && !cards && !open && link_.transport->sendDataRequests().empty() && stream_.empty();
            quiet = idle && stepCount_ == stepsSeen ? quiet + 1 : 0;
            stepsSeen = stepCount_;
            if (quiet >= quietEndSteps) {
                break;
            }
            if (steps >= endSteps) {
                std::string what;
                what += cards ? " readings or answers not yet asked for;" : "";
                what += open ? " a command not ended;" : "";
                what += link_.transport->sendDataRequests().empty() ? "" : " requests on the link;";
                fault("after " + std::to_string(endSteps) + " clock steps of " + std::to_string(endStep).substr(0, 3) +
                      " s still:" + what);
                break;
            }
            advance(endStep);
        }
        // The post-scan queue's turns.
        for (int turns = 0; managerScope_.manager->queue->pendingCount() > 0 && turns < 10; ++turns) {
            advance(0.1);
        }
        report_.seconds = clock_.clock().now() - started_;
    }

    void check() {
        std::vector<std::string> posted;
        for (const auto& [scan, from] : managerScope_.manager->delivered) {
            std::string text = scan->data().value_or("<none>");
            if (const auto& tid = scan->tid(); tid && !tid->empty()) {
                text += " tid " + *tid;
            }
            posted.push_back(std::move(text));
        }
        for (const auto& failure : managerScope_.manager->failures) {
            posted.push_back("failure: " + failure.message());
        }
        if (posted != expected_) {
            fault("posted " + list(posted) + ", the readings sent post " + list(expected_));
        }
        {
            std::lock_guard lock(owed_->mutex);
            unclean_ = unclean_ || owed_->silent;
        }
        for (size_t index = 0; index < results_.size(); ++index) {
            const auto& result = *results_[index];
            const std::string name = "command " + std::to_string(index + 1) + " ";
            if (result.size() != 1) {
                fault(name + "ended " + std::to_string(result.size()) + " times: " + list(result));
                continue;
            }
            if (result[0] != row_.result && !result[0].starts_with("failure: ")) {
                fault(name + "ended with " + result[0]);
            } else if (!unclean_ && result[0] != row_.result) {
                fault(name + "ended with " + result[0] + " though every answer came while its request waited");
            }
        }
        if (row_.command && row_.result.empty()) {
            const auto written = link_.written();
            const auto count = static_cast<size_t>(std::count(written.begin(), written.end(), row_.sent));
            if (count > issued_ || (!unclean_ && count != issued_)) {
                fault(std::to_string(issued_) + " commands, written " + std::to_string(count) + " times");
            }
        }
        report_.steps = steps_;
    }

    void clear() {
        link_.answerWith(nullptr);
        if (link_.holdReplies) {
            link_.holdReplies(nullptr);
        }
        device_.reset();
        link_ = {};
        settle();
    }

    // Runs the queues until nothing is left to run. Most steps start
    // nothing beyond the main queue (the post-scan queue's turn, a read
    // that sends nothing): one look after draining it tells, and only work
    // on the pool is waited for.
    void settle() {
        platform::testing::drainMainQueue();
        if (platform::testing::nothingQueued()) {
            return;
        }
        if (!platform::testing::settleQuickly()) {
            fault("the queues never went quiet");
        }
    }

    void step(const std::string& text) {
        ++stepCount_;
        if (echo_) {
            std::fprintf(stderr, "[step] %s\n", text.c_str());
        }
        if (steps_.size() < 4000) {
            steps_ += (steps_.empty() ? "" : " ") + text;
        }
    }

    void fault(std::string text) {
        step("!");
        report_.faults.push_back(std::move(text));
    }

    static std::string list(const std::vector<std::string>& items) {
        std::string text = "[";
        for (const auto& item : items) {
            text += (text.size() > 1 ? ", " : "") + Data::fromString(item).readableString();
        }
        return text + "]";
    }

    const CommandRow& row_;
    Choices& choices_;
    const std::vector<CommandRow::Reading> readings_;
    const bool echo_;
    platform::testing::ManualClockScope clock_;
    testing::TestManagerScope managerScope_;
    command_during_a_reading::Link link_;
    std::shared_ptr<Device> device_;
    std::shared_ptr<Owed> owed_ = std::make_shared<Owed>();
    std::deque<Piece> stream_;
    std::vector<std::string> expected_;
    std::vector<std::shared_ptr<std::vector<std::string>>> results_;
    size_t issued_ = 0;
    size_t lastReading_ = SIZE_MAX;
    size_t readingsDrawn_ = 0;
    // An answer comes glued to a new reading only while fewer readings than
    // this were drawn.
    size_t gluedReadingsUntil_ = SIZE_MAX;
    bool placing_ = false;
    bool waitingLate_ = false;
    // Some answer came after its request ended, or never.
    bool unclean_ = false;
    double started_ = 0;
    std::string steps_;
    size_t stepCount_ = 0;
    Report report_;
};

}  // namespace tovo::random_interleaving
