/*
 * Drives a Wi-Fi serial module over TCP: it opens both streams to one host and port, switches the
 * module between passing bytes through and answering text commands, and reads its firmware, device
 * id and MAC. Commands go through sendCommand, which picks a reply test and turns an "ERR:" reply
 * into an error; the parse methods then scan the text into fields that share one mutex.
 * readDeviceInfo does not switch the mode itself, so setMode(Mode::command) has to succeed first.
 */
#include "Tovo/Sources/Transports/DunlinTransport.hpp"

#include "Tovo/Sources/Internal/Streams/InputByteStream.hpp"
#include "Tovo/Sources/Internal/Streams/OutputByteStream.hpp"
#include "Tovo/Sources/Internal/Streams/StreamEndpoint.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnacceptedAnswer.hpp"

#include <charconv>
#include <cstdio>
#include <map>

namespace tovo {

using platform::Data;

namespace {

constexpr std::string_view lineEnd = "\r\n";

// Signs are refused here because std::from_chars would accept a leading minus, and "-5" must not
// become a port.
bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A small scanner over reply text that skips white space and line breaks
// before each item, as the module's listings are read.
class ReplyScanner {
public:
    explicit ReplyScanner(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return position_ >= text_.size();
    }
    // Unlike upTo and skip, this passes over no white space first, so a marker that holds line
    // breaks is matched as written. A missing marker leaves the position alone.
    bool skipPast(std::string_view marker) {
        auto found = text_.find(marker, position_);
        if (found == std::string_view::npos) {
            return false;
        }
        position_ = found + marker.size();
        return true;
    }
    // The text up to `marker` (not consumed); nothing when the marker never
    // comes or the text would be empty.
    std::optional<std::string> upTo(std::string_view marker) {
        skipSpace();
        auto found = text_.find(marker, position_);
        // The marker stays unread on success, so the caller goes on with skip(), or the next call
        // passes a line end as white space.
        if (found == std::string_view::npos || found == position_) {
            return std::nullopt;
        }
        std::string result(text_.substr(position_, found - position_));
        position_ = found;
        return result;
    }
    bool skip(std::string_view literal) {
        skipSpace();
        if (text_.substr(position_, literal.size()) != literal) {
            return false;
        }
        position_ += literal.size();
        return true;
    }
    void skipToNextLine() {
        auto found = text_.find(lineEnd, position_);
        // Without another line end the position goes to the end of the text, which lets a loop on
        // atEnd() stop after an unfinished last line.
        position_ = found == std::string_view::npos ? text_.size() : found + lineEnd.size();
    }

private:
    void skipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\r' || text_[position_] == '\n')) {
            ++position_;
        }
    }

    std::string_view text_;
    size_t position_ = 0;
};

} // namespace

// Splits at the first colon: with port 23, "meter:2000" gives {"meter", 2000}, while "meter:" and
// "meter:abc" give {"meter", 23}. So does a number too large for int64_t. The port's range is left
// to create().
std::pair<std::string, int64_t> DunlinTransport::parseAddress(const std::string& address, int64_t port) {
    auto colon = address.find(':');
    if (colon == std::string::npos) {
        return {address, port};
    }
    std::string host = address.substr(0, colon);
    std::string_view rest = std::string_view(address).substr(colon + 1);
    int64_t parsed = 0;
    if (allDigits(rest) && std::from_chars(rest.data(), rest.data() + rest.size(), parsed).ec == std::errc()) {
        return {host, parsed};
    }
    return {host, port};
}

// Takes the last ">" and the nearest "<" before it, so earlier prompts in the reply do not count.
// The whole text between them has to be a number: "<4.41>" passes, "<4.41a>" and "<>" fail.
bool DunlinTransport::promptMatches(const Data& reply) {
    auto text = reply.utf8String();
    auto close = text.rfind('>');
    if (close == std::string::npos) {
        return false;
    }
    auto open = text.rfind('<', close);
    if (open == std::string::npos) {
        return false;
    }
    auto inside = text.substr(open + 1, close - open - 1);
    log("[tovo] response: " + inside);
    float version = 0;
    auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), version);
    if (error != std::errc() || end != inside.data() + inside.size()) {
        return false;
    }
    return version >= 0.1f;
}

Data DunlinTransport::commandBytes(Command command) {
    switch (command) {
    case Command::exit:
        return Data::fromString("exit\r\n");
    case Command::getE:
        return Data::fromString("get e\r\n");
    case Command::getMac:
        return Data::fromString("get mac\r\n");
    }
    return {};
}

std::string DunlinTransport::shortenedDeviceId(const std::string& deviceId) {
    // substr(22) would throw on a text shorter than 22 characters, hence the size test. A
    // 24-character id ending in "7F" becomes "Dunlin-7F".
    if (deviceId.starts_with("Dunlin") && deviceId.size() > 21) {
        return deviceId.substr(0, 6) + "-" + deviceId.substr(22);
    }
    return deviceId;
}

std::shared_ptr<DunlinTransport> DunlinTransport::create(const std::string& address, int64_t port) {
    auto [host, hostPort] = parseAddress(address, port);
    // The socket call takes an unsigned 32-bit port; TCP itself has 16 bits.
    if (host.empty() || hostPort < 0 || hostPort > 65535) {
        log("[tovo] Failed to create socket");
        return nullptr;
    }
    auto endpoint = StreamEndpoint::toHost(host, static_cast<uint32_t>(hostPort));
    // The private constructor is out of reach for std::make_shared. The object has to be owned by
    // a shared_ptr because setMode and readDeviceInfo call shared_from_this().
    return std::shared_ptr<DunlinTransport>(new DunlinTransport(InputByteStream::create(endpoint),
                                                                OutputByteStream::create(endpoint), host, hostPort));
}

DunlinTransport::DunlinTransport(std::shared_ptr<InputByteStream> input, std::shared_ptr<OutputByteStream> output,
                                 std::string ip, int64_t port)
    : StreamTransport(std::move(input), std::move(output)), ip_(std::move(ip)), port_(port) {}

DunlinTransport::~DunlinTransport() { log("[tovo] destroyed " + description()); }

std::string DunlinTransport::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<tovo::DunlinTransport: " + std::string(address) + ", state=" + std::string(tovo::description(state())) +
           ">";
}

// The copy is made under the lock that parseSettings takes to write, so a later parse does not
// change the caller's text.
std::optional<std::string> DunlinTransport::firmware() const {
    std::lock_guard lock(fieldsMutex_);
    return firmware_;
}

std::optional<std::string> DunlinTransport::deviceId() const {
    std::lock_guard lock(fieldsMutex_);
    return deviceId_;
}

std::optional<std::string> DunlinTransport::deviceMac() const {
    std::lock_guard lock(fieldsMutex_);
    return deviceMac_;
}

// The check decides whether a reply is the expected one. `complete` is called without a test and
// must not be empty; send() and readDeviceInfo() pass lambdas that test their own callback.
void DunlinTransport::sendCommand(Command command, Response response, ReplyCompletion complete) {
    auto request = makeRequest(commandBytes(command), 1, std::nullopt);
    switch (response) {
    case Response::prompt:
        request->check = [](const Data& reply) { return promptMatches(reply); };
        break;
    case Response::cmd:
        request->check = [](const Data& reply) { return reply.utf8String().find("CMD\r\n") != std::string::npos; };
        break;
    case Response::exit:
        request->check = [](const Data& reply) { return reply.utf8String().find("EXIT\r\n") != std::string::npos; };
        break;
    }
    request->complete = [complete = std::move(complete)](platform::Result<Data> result) {
        if (!result) {
            complete(std::move(result));
            return;
        }
        auto text = result->utf8String();
        // A reply can pass the check and still be a refusal, such as an error text followed by the
        // prompt, so accepted text is searched as well.
        if (text.find("ERR:") != std::string::npos) {
            complete(std::unexpected(TovoError::transportError(text).error()));
            return;
        }
        complete(std::move(result));
    };
    // Takes both the check and the completion, so it comes after they are set and before the
    // request is sent.
    UnacceptedAnswer::watch(request->check, request->complete);
    StreamTransport::send(request);
}

void DunlinTransport::send(Command command, Response response, Completion complete) {
    sendCommand(command, response, [complete = std::move(complete)](platform::Result<Data> result) {
        if (!complete) {
            return;
        }
        if (result) {
            complete({});
        } else {
            complete(std::unexpected(result.error()));
        }
    });
}

// A failed exit leaves currentMode_ as it was. The mode is stored before the callback runs, so the
// callback already sees Mode::data.
void DunlinTransport::didLeaveCommandMode(platform::Result<void> result, Completion complete) {
    if (result) {
        currentMode_ = Mode::data;
    }
    if (complete) {
        complete(std::move(result));
    }
}

// Sends the byte as three separate requests. The first two get no check or completion here; the
// outcome comes from the third, whose reply has to hold "CMD" and a line end.
void DunlinTransport::sendEscape(uint8_t byte, Completion complete) {
    for (int i = 0; i < 2; ++i) {
        StreamTransport::send(makeRequest(Data{byte}, 1, std::nullopt));
    }
    auto last = makeRequest(Data{byte}, 1, std::nullopt);
    last->check = [](const Data& reply) { return reply.utf8String().find("CMD\r\n") != std::string::npos; };
    last->complete = [complete = std::move(complete)](platform::Result<Data> result) {
        if (result) {
            complete({});
        } else {
            complete(std::unexpected(result.error()));
        }
    };
    UnacceptedAnswer::watch(last->check, last->complete);
    StreamTransport::send(last);
}

// Talks to the module even when currentMode_ already equals the mode asked for. The callbacks hold
// a weak pointer, so a pending request does not keep the transport alive; once it is gone they
// return without calling `complete`.
void DunlinTransport::setMode(Mode mode, Completion complete) {
    std::weak_ptr<DunlinTransport> weak = std::static_pointer_cast<DunlinTransport>(shared_from_this());
    if (mode == Mode::data) {
        send(Command::exit, Response::exit, [weak, complete](platform::Result<void> result) {
            if (auto self = weak.lock()) {
                self->didLeaveCommandMode(std::move(result), complete);
            }
        });
        return;
    }
    sendEscape('%', [weak, complete](platform::Result<void> result) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (result) {
            self->currentMode_ = Mode::command;
            if (complete) {
                complete({});
            }
            return;
        }
        // The second try uses the other escape character. The first error is dropped and the
        // caller gets this result.
        self->sendEscape('$', [weak, complete](platform::Result<void> second) {
            auto transport = weak.lock();
            if (!transport) {
                return;
            }
            if (second) {
                transport->currentMode_ = Mode::command;
            }
            if (complete) {
                complete(std::move(second));
            }
        });
    });
}

// Needs the echoed command and a blank line, or nothing changes. The next line is checked for the
// firmware and the rest is read as key=value pairs; a field that is not found keeps its former
// value.
void DunlinTransport::parseSettings(const std::string& reply) {
    ReplyScanner scanner(reply);
    if (!scanner.skipPast("get e\r\n\r\n")) {
        return;
    }
    auto line = scanner.upTo(lineEnd);
    if (!line) {
        return;
    }
    if (line->find(" Ver ") != std::string::npos) {
        log("[tovo] firmware: " + *line);
        std::lock_guard lock(fieldsMutex_);
        // "X Ver 4.41, rest" gives "X Ver 4.41". Without a comma find() returns npos and the whole
        // line is kept.
        firmware_ = line->substr(0, line->find(','));
    }
    std::map<std::string, std::string> dictionary;
    while (!scanner.atEnd()) {
        auto key = scanner.upTo("=");
        // The text up to "=" spans a line break when a line without "=" comes first, and is then
        // not taken as a key.
        if (!key || key->find(lineEnd) != std::string::npos || !scanner.skip("=")) {
            scanner.skipToNextLine();
            continue;
        }
        auto value = scanner.upTo(lineEnd);
        if (!value) {
            scanner.skipToNextLine();
            continue;
        }
        dictionary[*key] = *value;
    }
    std::string text = "[";
    for (const auto& [key, value] : dictionary) {
        text += (text.size() > 1 ? ", \"" : "\"") + key + "\": \"" + value + "\"";
    }
    log("[tovo] dict: " + text + "]");
    if (auto found = dictionary.find("DeviceId"); found != dictionary.end() && !found->second.empty()) {
        std::lock_guard lock(fieldsMutex_);
        deviceId_ = shortenedDeviceId(found->second);
    }
}

// The key must read exactly "Mac Addr" and a line end must close the value; otherwise deviceMac_
// stays as it was.
void DunlinTransport::parseMac(const std::string& reply) {
    ReplyScanner scanner(reply);
    if (!scanner.skipPast("get mac\r\n\r\n")) {
        return;
    }
    auto key = scanner.upTo("=");
    if (!key || *key != "Mac Addr" || !scanner.skip("=")) {
        return;
    }
    if (auto value = scanner.upTo(lineEnd)) {
        std::lock_guard lock(fieldsMutex_);
        deviceMac_ = *value;
    }
}

// Sends "get mac" after the settings reply has been parsed, and not at all if "get e" failed.
// Either failure is reported as "empty response", whatever its cause. Success means that both
// replies were accepted, not that the fields were found in them.
void DunlinTransport::readDeviceInfo(Completion complete) {
    std::weak_ptr<DunlinTransport> weak = std::static_pointer_cast<DunlinTransport>(shared_from_this());
    sendCommand(Command::getE, Response::prompt, [weak, complete](platform::Result<Data> settings) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!settings) {
            if (complete) {
                complete(std::unexpected(TovoError::transportError("empty response").error()));
            }
            return;
        }
        self->parseSettings(settings->utf8String());
        self->sendCommand(Command::getMac, Response::prompt, [weak, complete](platform::Result<Data> mac) {
            auto transport = weak.lock();
            if (!transport) {
                return;
            }
            if (!mac) {
                if (complete) {
                    complete(std::unexpected(TovoError::transportError("empty response").error()));
                }
                return;
            }
            transport->parseMac(mac->utf8String());
            if (complete) {
                complete({});
            }
        });
    });
}

} // namespace tovo
