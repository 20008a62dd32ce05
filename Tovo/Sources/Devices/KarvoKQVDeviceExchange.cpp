/*
 * Sends commands to the scanner over the transport link and turns the answers into completions.
 * send() pairs a request with an answer rule that collects the parsed message, sendForResponse()
 * adds a check of the result reported inside that message, and sendAbortCommand() sends the abort
 * message and switches constant mode off. The rule made by answerRule() ties both ends together:
 * its onAnswer calls awaitCompletion(), and the request's completion later calls completed() with
 * the same rule. Callbacks hold the device weakly, so an outstanding request does not keep it
 * alive.
 */
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"

#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <utility>

namespace tovo {

void KarvoKQVDevice::send(const std::shared_ptr<WexMessage>& wex, WexCompletion complete) {
    if (!wex || wex->messageType != WexMessage::MessageType::command) {
        complete(std::unexpected(TovoError::deviceInvalidCommand().error()));
        return;
    }
    const auto link = transport();
    if (!link) {
        complete(std::unexpected(TovoError::deviceNotConnected().error()));
        return;
    }
    logLazily([&] { return "[tovo] [wex] send: " + wex->debugDescription(); });
    std::weak_ptr<Device> weakSelf = weak_from_this();
    auto rule = answerRule(*wex);
    auto request = link->makeRequest(wex->bytes(), 1, std::nullopt);
    request->answerRule = rule;
    // The raw bytes only tell success from failure here. The parsed answer is read from the rule,
    // which this capture keeps alive until the request ends.
    request->complete = [weakSelf, rule, complete = std::move(complete)](platform::Result<platform::Data> result) {
        if (!result) {
            complete(std::unexpected(result.error()));
        } else if (!rule->response()) {
            complete(std::unexpected(TovoError::deviceCommandFailed("parsed result not set").error()));
        } else {
            complete(rule->response());
        }
        if (auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock())) {
            self->completed(rule.get());
        }
    };
    link->send(request);
}

void KarvoKQVDevice::sendForResponse(const std::shared_ptr<WexMessage>& command, WexCompletion complete) {
    std::weak_ptr<Device> weakSelf = weak_from_this();
    send(command, [weakSelf, complete](platform::Result<std::shared_ptr<WexMessage>> result) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
            return;
        }
        log("[tovo] result: " + (result ? "success(" + (*result)->debugDescription() + ")"
                                         : "failure(" + result.error().description() + ")"));
        if (!result) {
            complete(std::move(result));
        } else if (const auto& avps = (*result)->avps;
                   avps.size() > 1 && avps.back()->result() && *avps.back()->result() != AVPPacket::AVPResult::success) {
            // A delivered answer can still carry a refusal: with two or more pairs, a last pair
            // whose result is not success becomes a failure naming the command in the first pair.
            // An answer of a single pair is passed on as a success.
            const auto code = avps.front()->cmdCode();
            complete(std::unexpected(TovoError::deviceCommandFailed(
                                         "Scanner reports error " + std::string(AVPPacket::name(*avps.back()->result())) +
                                         " on command " + std::string(code ? AVPPacket::name(*code) : "unknown"))
                                         .error()));
        } else {
            log("[tovo] command sent successfully");
            complete(std::move(result));
        }
    });
}

void KarvoKQVDevice::sendAbortCommand(Completion complete) {
    log("[tovo] [wex] send: abort");
    const auto link = transport();
    if (!link) {
        if (complete) {
            complete(std::unexpected(TovoError::deviceNotConnected().error()));
        }
        return;
    }
    std::weak_ptr<Device> weakSelf = weak_from_this();
    auto rule = answerRule(*WexMessage::abort());
    auto request = link->makeRequest(WexMessage::abort()->bytes(), 1, std::nullopt);
    request->answerRule = rule;
    request->complete = [weakSelf, rule, complete = std::move(complete)](platform::Result<platform::Data>) {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            if (complete) {
                complete(std::unexpected(TovoError::deviceNotConnected().error()));
            }
            return;
        }
        // The request's result is not looked at: constant mode goes off and the caller gets a
        // success after a failed request too.
        self->setConstantModeEnabled(false);
        if (complete) {
            complete({});
        }
        self->completed(rule.get());
    };
    link->send(request);
}

std::shared_ptr<WexAnswerRule> KarvoKQVDevice::answerRule(const WexMessage& command) {
    auto rule = std::make_shared<WexAnswerRule>(command);
    std::weak_ptr<Device> weakSelf = weak_from_this();
    // The rule owns onAnswer, so a strong pointer to the rule inside it would be a cycle and the
    // rule would never be freed.
    std::weak_ptr<void> request = rule;
    // Copied now, because the command is only a reference and may be gone when the answer comes.
    const bool abort = command.isAbortCommand;
    rule->onAnswer = [weakSelf, request, abort] {
        auto self = std::static_pointer_cast<KarvoKQVDevice>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (!abort) {
            log("[tovo] ! response recieved");
        }
        self->awaitCompletion(request);
    };
    return rule;
}

}  // namespace tovo
