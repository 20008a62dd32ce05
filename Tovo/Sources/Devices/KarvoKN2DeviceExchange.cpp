// The KN2 command layer: sending one command, awaiting its CR-ended answer,
// the time-out count and the scan feedback.

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLESendDataRequest.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>

namespace tovo {

using platform::Data;

void KarvoKN2Device::send(const Command& cmd, AnswerCompletion complete) {
    log("[tovo] [KN2] send " + cmd.text());
    if (cmd.kind() != Command::Kind::firmwareDirectMode) {
        sendCommand(cmd, std::move(complete));
        return;
    }
    // The direct firmware may miss the first question marks while it wakes.
    const Data line = *cmd.lineData();
    Device::send(line);
    auto weak = weakSelf();
    carrowin::after(directModeRepeatDelay, [weak, line, cmd, complete] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->Device::send(line);
        carrowin::after(directModeRepeatDelay, [weak, cmd, complete] {
            if (auto self = weak.lock()) {
                self->sendCommand(cmd, complete);
            }
        });
    });
}

void KarvoKN2Device::sendCommand(const Command& cmd, AnswerCompletion complete) {
    writeCommand(cmd, std::move(complete), false);
}

void KarvoKN2Device::writeCommand(const Command& cmd, AnswerCompletion complete, bool resend) {
    const auto line = cmd.lineData();
    if (!line) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceUnknownCommand().error()));
        }
        return;
    }
    const auto& link = transport();
    if (!link) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    {
        // Lines still in the buffer came while nothing waited, like those
        // the receive path drops; they must count before the buffer goes.
        // The bytes after the last CR are a line the module has not ended,
        // which goes with the buffer.
        const Data waiting = link->receivedData();
        auto from = waiting.begin();
        for (auto end = std::find(from, waiting.end(), uint8_t{0x0D}); end != waiting.end();
             end = std::find(from, waiting.end(), uint8_t{0x0D})) {
            if (end != from && currentMode == Mode::smart) {
                idleLineArrived(Data(std::vector<uint8_t>(from, end)));
            }
            from = end + 1;
        }
        if (std::any_of(from, waiting.end(), [](uint8_t byte) { return byte != 0x0A; })) {
            log("[tovo] [KN2] dropped " + std::to_string(waiting.end() - from) + " bytes of an unended line");
        }
        link->setReceivedData({});
    }
    if (currentMode == Mode::smart) {
        if (outOfStepCardWork_ && cardWorkRunning_ && *outOfStepCardWork_ == cardWorkGeneration_) {
            log("[tovo] [KN2] answers out of step, not sent: " + cmd.text());
            if (complete) {
                complete(std::unexpected(TovoError::deviceBadResponse("Answers out of step with the commands").error()));
            }
            return;
        }
        // After a time-out the answer may still come: it must be in and
        // dropped before a line can be taken for this command's answer,
        // since a late answer of the same form would pass for it.
        if ((resyncBeforeNext_ || lateAnswerOwed_) && !resend) {
            resyncBeforeNext_ = false;
            auto weak = weakSelf();
            waitForQuiet([weak, cmd, complete] {
                if (auto self = weak.lock()) {
                    self->writeCommand(cmd, complete, false);
                }
            });
            return;
        }
    }
    auto check = [](const Data& received) { return received.contains(Data{0x0D}); };
    auto weak = weakSelf();
    auto answered = [weak, cmd, complete, resend](platform::Result<Data> received) {
        if (auto self = weak.lock()) {
            self->answerReceived(cmd, std::move(received), complete, resend);
        }
    };
    const auto ble = std::dynamic_pointer_cast<BLETransport>(link);
    if (ble && cmd.carriesKey()) {
        // The link logs what it sends: a key line shows only its prefix and size.
        auto request = BLESendDataRequest::create(*line, 1, std::nullopt, cmd.maskedLine());
        request->txCh = ble->sendCharacteristic();
        request->rxCh = ble->receiveCharacteristic();
        request->check = std::move(check);
        request->complete = std::move(answered);
        link->send(request);
        return;
    }
    link->send(*line, std::move(check), std::move(answered));
}

void KarvoKN2Device::idleLineArrived(const Data& line) {
    ++idleLines_;
    if (resyncing_ || lateAnswerOwed_) {
        lateAnswerOwed_ = false;
        logLazily([&line] { return "[tovo] [KN2] late answer dropped: " + logQuote(line); });
        return;
    }
    logLazily([&line] {
        return "[tovo] [KN2] late answer dropped: " + logQuote(line) + " (no command awaits it: out of step)";
    });
    resyncBeforeNext_ = true;
    if (cardWorkRunning_) {
        outOfStepCardWork_ = cardWorkGeneration_;
    }
}

void KarvoKN2Device::waitForQuiet(std::function<void()> then, double waited) {
    resyncing_ = true;
    const uint64_t heard = idleLines_;
    auto weak = weakSelf();
    carrowin::after(resyncQuietTime, [weak, heard, waited, then = std::move(then)]() mutable {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const double total = waited + resyncQuietTime;
        if (self->idleLines_ != heard && total < bleReadWriteTimeout) {
            self->waitForQuiet(std::move(then), total);
            return;
        }
        self->resyncing_ = false;
        self->lateAnswerOwed_ = false;
        then();
    });
}

void KarvoKN2Device::sendForCard(const Command& cmd, TagCompletion complete, CardStep next) {
    auto weak = weakSelf();
    send(cmd, [weak, complete = std::move(complete), next = std::move(next)](platform::Result<Answer> answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!answer) {
            complete(std::unexpected(answer.error()));
            return;
        }
        if (!answer->result) {
            complete(std::unexpected(TovoError::deviceNoCurrentTag().error()));
            return;
        }
        next(*self, *answer, complete);
    });
}

void KarvoKN2Device::answerReceived(const Command& cmd, platform::Result<Data> received,
                                    const AnswerCompletion& complete, bool resend) {
    const auto finish = [&complete](platform::Result<Answer> result) {
        if (complete) {
            complete(std::move(result));
        }
    };
    if (!received) {
        if (TovoError::is(received.error(), TovoErrorCode::deviceOperationTimeout)) {
            lateAnswerOwed_ = true;
            countTimeout();
        }
        finish(std::unexpected(received.error()));
        return;
    }
    deviceReadTimeoutCounts = 0;
    lateAnswerOwed_ = false;
    const auto line = kn2::AnswerParser::line(*received);
    if (!line) {
        finish(std::unexpected(line.error()));
        return;
    }
    if (currentMode != Mode::smart) {
        finish(Answer{true, *line});
        return;
    }
    // A second line behind the first means one of them answers another
    // command, and no one can tell which; a line of the wrong form is a
    // late answer to another command. Either is dropped, and the command
    // goes out again once the module is quiet, so that the answers that
    // follow belong to their own commands. What answers the resent command
    // is its answer.
    const auto restFrom = static_cast<int64_t>(line->size()) + 1;
    const Data rest = received->subdata(restFrom, static_cast<int64_t>(received->size()) - restFrom);
    const bool moreLines = std::any_of(rest.begin(), rest.end(), [](uint8_t byte) { return byte > ' '; });
    if (resend || (!moreLines && kn2::AnswerParser::fits(cmd, *line))) {
        finish(parseSmartCommandResponse(cmd, *line));
        return;
    }
    logLazily([&] {
        return std::string("[tovo] [KN2] ") + (moreLines ? "more than one answer" : "answer that does not fit") +
               " on " + cmd.text() + " dropped: " + logQuote(*received);
    });
    auto weak = weakSelf();
    waitForQuiet([weak, cmd, complete] {
        if (auto self = weak.lock()) {
            self->resyncBeforeNext_ = false;
            self->writeCommand(cmd, complete, true);
        }
    });
}

void KarvoKN2Device::countTimeout() {
    if (deviceReadTimeoutCounts < tolerableTimeouts) {
        ++deviceReadTimeoutCounts;
        return;
    }
    log("[tovo] [KN2] !!! Too many timeouts");
    DeviceManagerDelegate::shared()->postNotify(name() + ": Too many timeouts, Device will be disconnected",
                                                std::nullopt);
    disconnect(nullptr);
}

platform::Result<KarvoKN2Device::Answer> KarvoKN2Device::parseSmartCommandResponse(const Command& cmd,
                                                                                 std::string_view response) const {
    auto answer = kn2::AnswerParser::parse(cmd, response);
    if (answer) {
        log("[tovo] [KN2] [RESPONSE] on " + cmd.text() + ": ERR: " + kn2::AnswerParser::statusName(0) +
            ", result: " + (answer->result ? "true" : "false") + ", data: \"" + answer->data + "\"");
    }
    return answer;
}

void KarvoKN2Device::playOnScanFeedback(std::function<void()> complete) {
    const auto done = [complete] {
        if (complete) {
            complete();
        }
    };
    if (onScanKarvoNotify && (onScanKarvoNotify->led.enabled || onScanKarvoNotify->beep.enabled)) {
        sendKarvoNotify(*onScanKarvoNotify);
        done();
        return;
    }
    if (beepOnScan && currentMode == Mode::smart) {
        send(Command(Command::Kind::beep), [done](platform::Result<Answer>) { done(); });
        return;
    }
    done();
}

}  // namespace tovo
