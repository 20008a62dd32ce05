/*
 * Opens a session with an attached accessory and runs the stream transport over the session's two
 * descriptors. create() picks a protocol that both sides know, opens the session and checks both
 * streams before it builds the transport. The accessory and session are held until disconnect or
 * destruction, while the connection id outlives a disconnect.
 */
#include "Tovo/Sources/Transports/MFiTransport.hpp"

#include "Platform/AccessoryStack/AccessorySession.hpp"
#include "Platform/AccessoryStack/AccessoryStack.hpp"
#include "Tovo/Sources/Internal/Streams/InputByteStream.hpp"
#include "Tovo/Sources/Internal/Streams/OutputByteStream.hpp"
#include "Tovo/Sources/Internal/Streams/StreamEndpoint.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tovo {

namespace {

std::string lowercased(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string listText(const std::vector<std::string>& list) {
    std::string text = "[";
    for (const auto& entry : list) {
        // A size above 1 means that an entry already follows the "[", so a comma is due: ["a",
        // "b"].
        text += (text.size() > 1 ? ", \"" : "\"") + entry + "\"";
    }
    return text + "]";
}

} // namespace

// Both sides are lowered for the comparison alone. With "x.link" declared, an accessory's "X.Link"
// matches and is returned as "X.Link". The accessory's order decides between several matches.
std::optional<std::string> MFiTransport::supportedProtocolString(const platform::Accessory& accessory) {
    auto declared = platform::AccessoryStack::declaredProtocols();
    if (!declared || declared->empty()) {
        log("[tovo] UISupportedExternalAccessoryProtocols is empty!!!");
        return std::nullopt;
    }
    std::vector<std::string> lowered;
    for (const auto& entry : *declared) {
        lowered.push_back(lowercased(entry));
    }
    log("[tovo] UISupportedExternalAccessoryProtocols: " + listText(lowered));
    log("[tovo] protocolStrings: " + listText(accessory.protocolStrings));
    for (const auto& protocol : accessory.protocolStrings) {
        if (std::ranges::find(lowered, lowercased(protocol)) != lowered.end()) {
            return protocol;
        }
    }
    log("[tovo] not found in UISupportedExternalAccessoryProtocols");
    return std::nullopt;
}

std::shared_ptr<MFiTransport> MFiTransport::create(const std::optional<platform::Accessory>& accessory) {
    if (!accessory) {
        log("[tovo] failed to create session");
        return nullptr;
    }
    auto protocol = supportedProtocolString(*accessory);
    if (!protocol) {
        log("[tovo] failed to create session");
        return nullptr;
    }
    auto session = platform::AccessoryStack::current()->openSession(*accessory, *protocol);
    if (!session) {
        log("[tovo] failed to create session");
        return nullptr;
    }
    if (!session->hasInputStream()) {
        log("[tovo] input stream is nil");
        return nullptr;
    }
    if (!session->hasOutputStream()) {
        log("[tovo] output stream is nil");
        return nullptr;
    }
    auto input = InputByteStream::create(StreamEndpoint::fromDescriptor(session->takeInputFd()));
    auto output = OutputByteStream::create(StreamEndpoint::fromDescriptor(session->takeOutputFd()));
    return std::shared_ptr<MFiTransport>(
        new MFiTransport(std::move(input), std::move(output), *accessory, std::move(session)));
}

// connectionId_ reads the member accessory_, since the parameter has been moved from by then. This
// relies on accessory_ being declared before connectionId_ in the class.
MFiTransport::MFiTransport(std::shared_ptr<InputByteStream> input, std::shared_ptr<OutputByteStream> output,
                           platform::Accessory accessory, std::shared_ptr<platform::AccessorySession> session)
    : StreamTransport(std::move(input), std::move(output)), accessory_(std::move(accessory)),
      session_(std::move(session)), connectionId_(DeviceIdentifier::mfi(accessory_->connectionId)) {}

MFiTransport::~MFiTransport() {
    // Both are dropped before the log call, so the text shows "nil" for each.
    accessory_.reset();
    session_.reset();
    log("[tovo] [DESTROYED] " + description());
}

// The base gets an empty completion so that the caller's runs here, once the accessory and session
// are released. identifier() still works afterwards because connectionId_ is a separate member.
void MFiTransport::disconnect(Completion complete) {
    StreamTransport::disconnect({});
    accessory_.reset();
    session_.reset();
    if (complete) {
        complete({});
    }
}

std::string MFiTransport::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<tovo::MFiTransport: " + std::string(address) + ", state=" + std::string(tovo::description(state())) +
           ", session=" + (session_ ? session_->debugDescription() : "nil") +
           ", accessory=" + (accessory_ ? accessory_->debugDescription() : "nil") + ">";
}

} // namespace tovo
