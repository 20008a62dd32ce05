#pragma once

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovo::testing {

// The manager stand-in, also keeping the progress messages and failures.
class KN2TestManager : public TestManager {
public:
    void postNotify(const std::string& message, const std::optional<std::string>&) override {
        notifies.push_back(message);
    }
    void postFailure(const platform::Error& error, const std::shared_ptr<Device>&) override {
        failures.push_back(error);
    }

    std::vector<std::string> notifies;
    std::vector<platform::Error> failures;
};

// A KN2 driver whose accepted cards are kept, and processed only when the
// test asks for it.
class RecordingKN2Device : public KarvoKN2Device {
public:
    using KarvoKN2Device::KarvoKN2Device;

    void processCardArrived(std::function<void()> complete) override {
        arrived.push_back(std::dynamic_pointer_cast<Tag>(currentTag));
        if (whenArrived) {
            std::exchange(whenArrived, nullptr)();
        }
        if (processCards) {
            KarvoKN2Device::processCardArrived(std::move(complete));
            return;
        }
        if (complete) {
            complete();
        }
    }

    bool processCards = false;
    std::vector<std::shared_ptr<Tag>> arrived;
    // Runs once, as the next accepted card's processing starts.
    std::function<void()> whenArrived;
};

// The driver on a scripted link whose module answers the lines it is told
// to, connected as after the set-up.
class KN2ScriptedFixture : public ::testing::Test {
protected:
    KN2ScriptedFixture() {
        DeviceManagerDelegate::setShared(manager);
        manager->applyDefaults = false;
        transport->setState(ConnectionState::connected);
        device->setState(ConnectionState::connected);
        transport->setResponder([this](const platform::Data& written) {
            std::lock_guard lock(mutex_);
            std::string line = written.utf8String();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            auto found = answers.find(line);
            if (found == answers.end() || found->second.empty()) {
                return std::vector<platform::Data>{};
            }
            auto reply = found->second.front();
            if (found->second.size() > 1) {
                found->second.pop_front();
            }
            return std::vector<platform::Data>{platform::Data::fromString(reply + "\r")};
        });
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            logs_.emplace_back(line);
        });
    }
    ~KN2ScriptedFixture() override {
        setLogObserver(nullptr);
        platform::testing::drainMainQueue();
        DeviceManagerDelegate::setShared(nullptr);
    }

    // The module answers `line` with these lines in turn, the last one for
    // good.
    void answer(const std::string& line, std::deque<std::string> replies) {
        std::lock_guard lock(mutex_);
        answers[line] = std::move(replies);
    }

    std::vector<std::string> written() const {
        platform::testing::settle();
        std::vector<std::string> lines;
        for (const auto& bytes : transport->written()) {
            lines.push_back(bytes.utf8String());
        }
        return lines;
    }

    size_t writtenCount(const std::string& line) const {
        const auto all = written();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }

    std::vector<std::string> logs() const {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    bool logged(std::string_view text) const {
        const auto lines = logs();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != line.npos; });
    }

    // Sends one command and runs until its answer (advance the clock for a
    // silent module). `quiet`: the clock moves that far first, for a command
    // that waits for the module to be quiet before it goes out.
    std::optional<platform::Result<KarvoKN2Device::Answer>> run(const KarvoKN2Device::Command& command,
                                                               double wait = 0.0, double quiet = 0.0) {
        std::optional<platform::Result<KarvoKN2Device::Answer>> result;
        device->send(command, [&result](auto answer) { result = std::move(answer); });
        platform::testing::settle();
        if (quiet > 0.0) {
            clock.advance(quiet);
            platform::testing::settle();
        }
        if (wait > 0.0) {
            clock.advance(wait);
        }
        platform::testing::runMainQueueUntil([&] { return result.has_value(); }, 2.0);
        return result;
    }

    platform::testing::ManualClockScope clock;
    std::shared_ptr<KN2TestManager> manager = std::make_shared<KN2TestManager>();
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::shared_ptr<RecordingKN2Device> device =
        Device::make<RecordingKN2Device>("KN2-0001", std::optional<std::string>("KN2 reader"), transport);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> answers;
    std::vector<std::string> logs_;
};

}  // namespace tovo::testing
