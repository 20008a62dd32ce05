// The KN2 command layer: sending one command in its turn, the line that
// answers it, the time-out count and the scan feedback.

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Internal/KN2/KN2AnswerRule.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLESendDataRequest.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>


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
    const auto line = cmd.lineData();
    if (!line) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceUnknownCommand().error()));
        }
        return;
    }
    // Lines that arrived before this command and whose delivery has not run
    // yet are read first: one may show the answers out of step.
    if (const auto link = transport();
        link && state() == ConnectionState::connected && link->receivedDataSize() > 0) {
        transportReceiveNewData();
    }
    if (currentMode == Mode::smart && outOfStepCardWork_ && cardWorkRunning_ &&
        *outOfStepCardWork_ == cardWorkGeneration_) {
        log("[tovo] [KN2] answers out of step, not sent: " + cmd.text());
        if (complete) {
            complete(std::unexpected(TovoError::deviceBadResponse("Answers out of step with the commands").error()));
        }
        return;
    }
    auto weak = weakSelf();
    LateAnswerWait::sendInTurn(
        lateAnswer_,
        linkNow(),
        [weak, cmd, line = *line](Transport& link) {
            if (auto self = weak.lock()) {
                self->lastCommand_ = cmd;
                self->commandOut_ = true;
            }
            std::shared_ptr<SendDataRequest> request;
            const auto* ble = dynamic_cast<BLETransport*>(&link);
            if (ble && cmd.carriesKey()) {
                // The link logs what it sends: a key line shows only its
                // prefix and size.
                auto keyed = BLESendDataRequest::create(line, 1, std::nullopt, cmd.maskedLine());
                keyed->txCh = ble->sendCharacteristic();
                keyed->rxCh = ble->receiveCharacteristic();
                request = std::move(keyed);
            } else {
                request = link.makeRequest(line, 1, std::nullopt);
            }
            request->answerRule = std::make_shared<kn2::KN2AnswerRule>(cmd);
            return request;
        },
        [weak, cmd, complete](platform::Result<Data> received) {
            if (auto self = weak.lock()) {
                self->answerReceived(cmd, std::move(received), complete);
            }
        });
}

void KarvoKN2Device::idleLineArrived(const Data& line) {
    lateAnswer_->arrived();
    const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
    // A line of the form of the command written last, when no answer is
    // owed: one of two lines that could answer that command was taken, and
    // nothing tells which was its own; before any command, the module says
    // what nothing asked. Any other line answers no command that is out.
    if (lateAnswer_->owed() || lateAnswer_->waiting() ||
        (lastCommand_ && !kn2::KN2AnswerRule::answers(*lastCommand_, text))) {
        logLazily([&line] { return "[tovo] [KN2] late answer dropped: " + logQuote(line); });
        return;
    }
    logLazily([&line] {
        return "[tovo] [KN2] late answer dropped: " + logQuote(line) + " (no command awaits it: out of step)";
    });
    // More answers may follow it: the next command waits for quiet, and the
    // card chain that took the answers gets no more. The answer of a command
    // still out would settle the wait's debt: it is owed once that is heard.
    if (commandOut_) {
        quietAfterAnswer_ = true;
    } else {
        lateAnswer_->timedOut();
    }
    if (cardWorkRunning_) {
        outOfStepCardWork_ = cardWorkGeneration_;
    }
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
                                    const AnswerCompletion& complete) {
    const auto finish = [&complete](platform::Result<Answer> result) {
        if (complete) {
            complete(std::move(result));
        }
    };
    commandOut_ = false;
    if (std::exchange(quietAfterAnswer_, false)) {
        lateAnswer_->timedOut();
    }
    if (!received) {
        if (TovoError::is(received.error(), TovoErrorCode::deviceOperationTimeout)) {
            countTimeout();
        }
        finish(std::unexpected(received.error()));
        return;
    }
    deviceReadTimeoutCounts = 0;
    const auto line = kn2::AnswerParser::line(*received);
    if (!line) {
        finish(std::unexpected(line.error()));
        return;
    }
    if (currentMode != Mode::smart) {
        finish(Answer{true, *line});
        return;
    }
    finish(parseSmartCommandResponse(cmd, *line));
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
