#pragma once

// The rows of the CommandDuringAReading suite: each driver that sends
// commands while its device's readings may arrive, on its link, with the
// device behind it, its readings and its command. The randomized
// interleavings (RandomInterleaving.hpp) run over the same rows.

#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Tovo/Peers/Ble/CipherLabReaderPeer.hpp"
#include "Tovo/Peers/Ble/SimulatedBleLink.hpp"
#include "Tovo/Peers/Ble/WQ5ReaderPeer.hpp"
#include "Tovo/Peers/KN2/KN2ModulePeer.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Peers/Karvo/KpxReaderPeer.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Peers/Tsl/TslReaderPeer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKPXDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Internal/KPX/KPXPoll.hpp"
#include "Tovo/Sources/Internal/Tsl/TslProtocol.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/CipherLab1800Transport.hpp"
#include "Tovo/Sources/TriggerCommand.hpp"
#include "Tovo/Tests/ChunkedDelivery.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovo::command_during_a_reading {

using platform::Data;
using chunked_delivery::connected;

namespace dt = platform::testing;

// What a command came to, told by its completion.
using Done = std::function<void(std::string)>;

inline std::string outcome(const platform::Result<void>& result) {
    return result ? "success" : "failure: " + result.error().message();
}

// The device behind the link for one run: its answer to each write.
using Answers = std::function<std::vector<Data>(const Data& written)>;

// The link the driver reads from, with the device behind it, for one run.
struct Link {
    // What must live as long as the run, the link included.
    std::shared_ptr<void> keep;
    std::shared_ptr<Transport> transport;
    // Hands bytes the device sends to the link.
    std::function<void(const Data&)> deliver;
    // Makes the device send what `answers` gives for each of the link's
    // writes.
    std::function<void(Answers answers)> answerWith;
    // Everything the link wrote, one entry a write.
    std::function<std::vector<Data>()> written;
    // For a reading that answers a request of the driver's own loop, written
    // before the run: runs the call once, as the host hands the link its next
    // send (the command, which waits behind that request), so that the
    // reading's rest comes then rather than after a write.
    std::function<void(std::function<void()>)> onNextSend = nullptr;
    // For a device with replies of its own (a peer on a link of its own):
    // hands each reply to `hold` instead of sending it, once answerWith is
    // set too; none: answerWith gives all the device sends.
    std::function<void(std::function<void(const Data&)> hold)> holdReplies = nullptr;
};

// A scripted link: the device is the row's answers.
inline Link scriptedLink() {
    auto link = peers::ScriptedTransport::create();
    return {.keep = nullptr,
            .transport = link,
            .deliver = [link](const Data& bytes) { link->push(bytes); },
            .answerWith = [link](Answers answers) { link->setResponder(std::move(answers)); },
            .written = [link] { return link->written(); }};
}

struct CommandRow {
    const char* name;
    // Made once for each run, ahead of the driver.
    std::function<Link()> link = scriptedLink;
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    // Comes whole in the read that brings the reading's front.
    Data lead;
    // The reading that the command cuts.
    Data reading;
    // What lead and reading post with no command.
    std::vector<std::string> scans;
    // Sends the command; none: reading the lead starts the driver's own.
    std::function<void(Device&, Done)> command;
    // What the command's completion must be told; empty for a command with
    // no completion, which must be written.
    std::string result;
    // The bytes of the command (for one with no completion).
    Data sent;
    // A fresh device for each run.
    std::function<Answers()> peer = [] { return [](const Data&) { return std::vector<Data>{}; }; };

    // For the randomized interleavings (RandomInterleaving.hpp):
    struct Reading {
        Data bytes;
        std::vector<std::string> scans;
    };
    // The readings the device sends, each with what it posts; none: the lead
    // and the reading, posting the first of `scans` and the rest.
    std::vector<Reading> readings = {};
    // The driver's own requests that a reading answers (those of its search
    // or poll loop); none: readings come unasked.
    std::function<bool(const Data& written)> readingAnswers = nullptr;
    // The driver asks the device about each reading before it posts it, so
    // those answers always come in time.
    bool readingsNeedAnswers = false;
    // The device sends its next reading only once the driver is done with
    // the one before: the link idle, every answer sent.
    bool readingsOneAtATime = false;
    // Clock time the device lets pass before each reading (a card put back
    // on the reader).
    double readingGap = 0;
    // The driver takes a reading whose rest stays away for a moment for
    // whole (a line without its line end): the clock never moves while one
    // is half sent.
    bool quietEndsReading = false;
    // Ends the driver's own loop, so that a run can end with nothing queued.
    std::function<void(Device&)> stop = nullptr;

    std::vector<Reading> readingSet() const {
        if (!readings.empty()) {
            return readings;
        }
        std::vector<Reading> set;
        if (!lead.empty() && !scans.empty()) {
            set.push_back({lead, {scans.front()}});
        }
        set.push_back({reading, std::vector<std::string>(scans.begin() + (lead.empty() ? 0 : 1), scans.end())});
        return set;
    }

    friend void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }
};

inline Data text(const std::string& bytes) {
    return Data::fromString(bytes);
}

// A line as the terminal sends it: its text and a CR, through the link's
// send queue with neither check nor completion.
inline const TriggerCommand terminalLine("GET", true, false);

inline std::function<void(Device&, Done)> sendTerminalLine() {
    return [](Device& device, Done) { device.transport()->send(terminalLine.data(), {}, {}); };
}

using Make = std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)>;

// A command with no answer, which the device's readings go on around.
inline CommandRow unansweredDuring(const char* name, Make make, const std::string& lead, const std::string& reading,
                            std::vector<std::string> scans, std::function<void(Device&, Done)> command, Data sent) {
    return {.name = name,
            .make = std::move(make),
            .lead = text(lead),
            .reading = text(reading),
            .scans = std::move(scans),
            .command = std::move(command),
            .result = "",
            .sent = std::move(sent)};
}

// A line from the terminal while a reading of lines arrives.
inline CommandRow terminalLineDuring(const char* name, Make make, const std::string& lead, const std::string& reading,
                              std::vector<std::string> scans) {
    return unansweredDuring(name, std::move(make), lead, reading, std::move(scans), sendTerminalLine(),
                            terminalLine.data());
}

// Lines ended by CR, read by the base device class.
inline CommandRow genericSerial() {
    return terminalLineDuring("GenericSerialTerminalLine", connected<Device>(), "4711\r", "0815\r", {"4711", "0815"});
}

inline const TriggerCommand t71Trigger("1B 5A", true, true);

// The trigger of a Pexor scanner while a reading framed by STX and ETX
// arrives.
inline CommandRow triggerDuring(const char* name, Make make, const std::string& lead, const std::string& reading,
                         std::vector<std::string> scans) {
    return unansweredDuring(
        name, std::move(make), lead, reading, std::move(scans),
        [](Device& device, Done) { device.triggerReading(TriggerReadType::barcode); }, t71Trigger.data());
}

inline CommandRow pexorT71Trigger() {
    return triggerDuring("PexorT71Trigger", connected<PexorT71Device>(), "\x02" "12\x03", "\x02" "4006381333931\x03",
                         {"12", "4006381333931"});
}

// The scanner acknowledges the memory command once the reading it was
// sending is out.
inline CommandRow pexorT71Memory() {
    return {.name = "PexorT71ClearMemory",
            .make = connected<PexorT71Device>(),
            .lead = text("\x02" "12\x03"),
            .reading = text("\x02" "4006381333931\x03"),
            .scans = {"12", "4006381333931"},
            .command =
                [](Device& device, Done done) {
                    static_cast<PexorT71Device&>(device).clearScannerMemory([done](auto r) { done(outcome(r)); });
                },
            .result = "success",
            .sent = {},
            .peer = [] {
                return [](const Data& written) {
                    return written == Data{0x1B, '+', '-', 'M', 'C', 'L', 'R', '-', '+', 0x0D} ? std::vector<Data>{Data{0x06}}
                                                                                               : std::vector<Data>{};
                };
            }};
}

// The Smart Z90 types its readings on the line its ACK comes on: constant
// read switched on while a reading arrives.
inline CommandRow smartZ90ConstantRead() {
    return {.name = "SmartZ90ConstantReadOn",
            .make = connected<SmartZ90Device>(),
            .lead = text("4711\r"),
            .reading = text("0815\r"),
            .scans = {"4711", "0815"},
            .command =
                [](Device& device, Done done) {
                    static_cast<SmartZ90Device&>(device).enableConstantMode(true, [done](auto r) { done(outcome(r)); });
                },
            .result = "success",
            .sent = {},
            .peer = [] {
                return [](const Data& written) {
                    return written == Data::fromHex("1B57370D") ? std::vector<Data>{Data{0x06}} : std::vector<Data>{};
                };
            }};
}

inline const char* const kqvEpcs[] = {"E2003412AABB0001", "E2003412AABB0002"};

inline std::string kqvTid(size_t index) {
    return "E2801105200000" + Data{static_cast<uint8_t>(index)}.hexString();
}

// The X7713 module behind the DB9 adapter sends tag reports of its own while
// the driver asks it for its reader info (the power check): the answer comes
// behind the report's rest.
inline CommandRow ostrelDB9ReaderInfo() {
    using peers::X7713ModulePeer;
    return {.name = "OstrelDB9X7713ReaderInfo",
            .make = connected<OstrelDB9Device>([](OstrelDB9Device& adapter) {
                adapter.setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
            }),
            .lead = X7713ModulePeer::report("E2001122"),
            .reading = X7713ModulePeer::report("E2003344"),
            .scans = {"E2001122", "E2003344"},
            .command =
                [](Device& device, Done done) {
                    static_cast<OstrelDB9Device&>(device).send(
                        CommandX7713::getReaderInfo, {}, [done](platform::Result<FrameX7713> answer) {
                            done(!answer ? "failure: " + answer.error().message()
                                         : answer->cmd == static_cast<uint8_t>(CommandX7713::getReaderInfo)
                                             ? "success"
                                             : "another frame: " + answer->description());
                        });
                },
            .result = "success",
            .sent = {},
            .peer = [] {
                auto module = std::make_shared<X7713ModulePeer>(std::vector<std::string>{"E2001122"}, 30);
                return [module](const Data& written) { return module->hear(written); };
            }};
}

// The KQV reader behind the link, answering as it does without one.
inline std::function<Answers()> kqvReader() {
    return [] {
        std::vector<peers::KqvReaderPeer::Tag> tags;
        for (size_t index = 0; index < std::size(kqvEpcs); ++index) {
            tags.push_back({kqvEpcs[index], Data::fromHex(kqvTid(index)), Data()});
        }
        auto peer = std::make_shared<peers::KqvReaderPeer>(std::move(tags));
        return [peer](const Data& written) { return peer->receive(written); };
    };
}

// The first report takes the reader into a reading pass for the TIDs, whose
// first request is the abort: the second report's front came in the same
// read, its rest comes behind the abort.
inline CommandRow karvoKQVReadingPass() {
    return {.name = "KarvoKQVReadingPass",
            .make = connected<KarvoKQVDevice>([](KarvoKQVDevice& reader) { reader.tidOutputFormat = ScanDataFormat::hex; }),
            .lead = peers::KqvReaderPeer::report(kqvEpcs[0]),
            .reading = peers::KqvReaderPeer::report(kqvEpcs[1]),
            .scans = {std::string(kqvEpcs[0]) + " tid " + kqvTid(0), std::string(kqvEpcs[1]) + " tid " + kqvTid(1)},
            .command = nullptr,
            .result = "",
            .sent = {},
            .peer = kqvReader(),
            .readingsNeedAnswers = true};
}

inline CommandRow karvoKQVConstantRead() {
    return {.name = "KarvoKQVConstantReadOn",
            .make = connected<KarvoKQVDevice>(),
            .lead = peers::KqvReaderPeer::report(kqvEpcs[0]),
            .reading = peers::KqvReaderPeer::report(kqvEpcs[1]),
            .scans = {kqvEpcs[0], kqvEpcs[1]},
            .command = [](Device& device, Done done) {
                device.enableConstantMode(true, [done](platform::Result<void> result) { done(outcome(result)); });
            },
            .result = "success",
            .sent = {},
            .peer = kqvReader()};
}

// The scanners whose readings are lines. The QZ8, T74 and T79 read as the
// T71 (its rows).
inline CommandRow serialLines(const char* name, Make make) {
    return terminalLineDuring(name, std::move(make), "4711\r", "982000123456789\r", {"4711", "982000123456789"});
}

inline CommandRow cardLines(const char* name, Make make) {
    return terminalLineDuring(name, std::move(make), "8000A1B2\r\n", "04A1B2C3D4E5F6\r\n", {"8000A1B2", "04A1B2C3D4E5F6"});
}

// The GQ3 keeps each arrival in bytes of its own and acknowledges it.
inline CommandRow pexorGQ3Trigger() {
    return triggerDuring("PexorGQ3Trigger", connected<PexorGQ3Device>(), "\x02" "4711\x03", "\x02" "ABC-123\x03",
                         {"4711", "ABC-123"});
}

// The inventory that the 1128 sends for a triggered read, the one constant
// reading restarts with, while the reply of the one before is coming. No
// tag is in the field any more: its own reply holds none.
inline CommandRow tsl1128Inventory() {
    const std::string reply = "CS:.iv\r\nEP:E2003412AABB0002\r\nRI:-40\r\nOK:\r\n\r\n";
    return {.name = "TSL1128Inventory",
            .make = connected<TSL1128Device>(),
            .lead = text("CS:.iv\r\nEP:E2003412AABB0001\r\nOK:\r\n\r\n"),
            .reading = text(reply),
            .scans = {"E2003412AABB0001", "E2003412AABB0002"},
            .command = [](Device& device, Done) { device.triggerReading(TriggerReadType::rfid); },
            .result = "",
            .sent = *TslProtocol::frame(
                TslProtocol::inventoryLine(Device::make<TSL1128Device>("1128", std::nullopt, nullptr)->outputPower())),
            .peer = [] {
                auto reader = std::make_shared<peers::TslReaderPeer>(std::vector<peers::TslReaderPeer::Tag>{});
                return [reader](const Data& written) { return reader->receive(written); };
            }};
}

// A command whose reply the driver waits for, sent while an inventory reply
// arrives: its own reply (the version's, with its maker line) comes behind
// the inventory's rest.
inline CommandRow tsl1128Version() {
    return {.name = "TSL1128Version",
            .make = connected<TSL1128Device>(),
            .lead = text("CS:.iv\r\nEP:E2003412AABB0001\r\nOK:\r\n\r\n"),
            .reading = text("CS:.iv\r\nEP:E2003412AABB0002\r\nRI:-40\r\nOK:\r\n\r\n"),
            .scans = {"E2003412AABB0001", "E2003412AABB0002"},
            .command =
                [](Device& device, Done done) {
                    static_cast<TSL1128Device&>(device).send(
                        ".vr", [done](platform::Result<TslProtocol::Reply> reply) {
                            done(!reply                   ? "failure: " + reply.error().message()
                                 : reply->contains("MF") ? "success"
                                                         : "another reply");
                        });
                },
            .result = "success",
            .sent = {},
            .peer = [] {
                auto reader = std::make_shared<peers::TslReaderPeer>(std::vector<peers::TslReaderPeer::Tag>{});
                return [reader](const Data& written) { return reader->receive(written); };
            }};
}

// The triggered read of a WQ5 reader while a report of its button read
// arrives: constant reading off and the command mode, each answered, then
// the inventory start, which finds no tag in the field.
inline CommandRow wq5TriggeredRead(const char* name, Make make, peers::BleSerialPeer::Layout layout, int standardCode,
                            const std::string& head, const std::string& first, const std::string& second) {
    using peers::WQ5ModulePeer;
    return {.name = name,
            .make = std::move(make),
            .lead = WQ5ModulePeer::answer(0, head + first),
            .reading = WQ5ModulePeer::answer(0, head + second) + text("$:08000000\r\n"),
            .scans = {first, second},
            .command = [](Device& device, Done) { device.triggerReading(TriggerReadType::rfid); },
            .result = "",
            .sent = PexorWQ5DeviceProtocol::inventoryStartLine(standardCode),
            .peer = [layout] {
                auto world = platform::SimulatedBleWorld::create();
                auto reader = std::make_shared<peers::WQ5ReaderPeer>(world, layout, std::vector<peers::WQ5ReaderPeer::Tag>{});
                return [world, reader](const Data& written) { return reader->receive(written); };
            },
            // A read's tags are posted once its end marker came.
            .readings = {{WQ5ModulePeer::answer(0, head + first) + text("$:08000000\r\n"), {first}},
                         {WQ5ModulePeer::answer(0, head + second) + text("$:08000000\r\n"), {second}},
                         {WQ5ModulePeer::answer(0, head + first) + WQ5ModulePeer::answer(0, head + second) +
                              text("$:08000000\r\n"),
                          {first, second}}}};
}

inline CommandRow pexorUltraWQ5Trigger() {
    return wq5TriggeredRead("PexorUltraWQ5Trigger", connected<PexorUltraWQ5Device>(),
                            peers::WQ5ModulePeer::ultraLayout(), 1, "013000", "E2003412", "E2003413");
}

inline CommandRow pexorNfcWQ5Trigger() {
    return wq5TriggeredRead("PexorNfcWQ5Trigger", connected<PexorNfcWQ5Device>(), peers::WQ5ModulePeer::nfcLayout(),
                            PexorNfcWQ5Device::standardCode(PexorNfcWQ5Device::RfidStandard::iso15693), "01",
                            "04A1B2C3D4E5F6", "E0040150A1B2C3");
}

// A CipherLab 1800 on its own Bluetooth LE link, opened, the reader in the
// simulated world behind it; what the row answers comes ahead of each of the
// reader's replies.
inline Link cipherLabLink() {
    struct Rig {
        peers::BleWorld ble;
        peers::CipherLabReaderPeer reader{ble.world, "1861-0001", {}};
        std::shared_ptr<CipherLab1800Transport> link =
            BLETransport::create<CipherLab1800Transport>(ble.connected(*reader.device()));
        std::function<void(const Data&)> hold;
        ~Rig() {
            link->disconnect(nullptr);
            dt::settleQuickly();
        }
    };
    auto rig = std::make_shared<Rig>();
    std::optional<platform::Result<void>> opened;
    rig->link->connect([&opened](platform::Result<void> result) { opened = std::move(result); });
    if (!dt::runMainQueueUntil([&opened] { return opened.has_value(); }) || !*opened) {
        throw std::runtime_error("the CipherLab link did not open");
    }
    Rig* const at = rig.get();
    const auto notify = [at](const Data& bytes) {
        at->reader.device()->notify(at->reader.layout().service, at->reader.layout().notifyCharacteristic, bytes);
    };
    return {.keep = rig,
            .transport = rig->link,
            .deliver = notify,
            .answerWith =
                [at, notify](Answers answers) {
                    if (!answers) {
                        at->reader.output = nullptr;
                        return;
                    }
                    at->reader.output = [at, notify, answers](const Data& reply) {
                        for (const auto& bytes : answers(at->reader.lines().back())) {
                            notify(bytes);
                        }
                        if (at->hold) {
                            at->hold(reply);
                        } else {
                            notify(reply);
                        }
                    };
                },
            .written = [at] { return at->reader.lines(); },
            .holdReplies = [at](std::function<void(const Data&)> hold) { at->hold = std::move(hold); }};
}

// The switch to scan mode 7 while a tag line arrives: its reply comes behind
// the line's rest.
inline CommandRow cipherLab1800ScanMode() {
    return {.name = "CipherLab1800ScanMode",
            .link = cipherLabLink,
            .make = connected<CipherLab1800Device>(),
            .lead = text("E2003412AABBCCDD00000001\r"),
            .reading = text("E2003412AABBCCDD00000002\r"),
            .scans = {"E2003412AABBCCDD00000001", "E2003412AABBCCDD00000002"},
            .command = [](Device& device, Done done) {
                device.enableConstantMode(true, [done](platform::Result<void> result) { done(outcome(result)); });
            },
            .result = "success",
            .sent = {},
            .quietEndsReading = true};
}

// A scripted link that tells the host's next send, on the sending thread.
class SendWatchingTransport : public peers::ScriptedTransport {
public:
    static std::shared_ptr<SendWatchingTransport> create() {
        return std::shared_ptr<SendWatchingTransport>(new SendWatchingTransport());
    }
    void onNextSend(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        nextSend_ = std::move(call);
    }
    void send(const std::shared_ptr<SendDataRequest>& request) override {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            call = std::exchange(nextSend_, nullptr);
        }
        if (call) {
            call();
        }
        ScriptedTransport::send(request);
    }
    using Transport::send;

private:
    std::mutex mutex_;
    std::function<void()> nextSend_;
};

// The link for a reading that answers the driver's loop. `end` runs as the
// run ends, before the link goes: it stops the loop that holds the driver.
inline Link loopLink(std::function<void(Device&)> end = nullptr) {
    struct Rig {
        std::shared_ptr<SendWatchingTransport> link = SendWatchingTransport::create();
        std::function<void(Device&)> end;
        ~Rig() {
            if (auto device = link->delegate(); device && end) {
                end(*device);
            }
        }
    };
    auto rig = std::make_shared<Rig>();
    rig->end = std::move(end);
    auto link = rig->link;
    return {.keep = rig,
            .transport = link,
            .deliver = [link](const Data& bytes) { link->push(bytes); },
            .answerWith = [link](Answers answers) { link->setResponder(std::move(answers)); },
            .written = [link] { return link->written(); },
            .onNextSend = [link](std::function<void()> call) { link->onNextSend(std::move(call)); }};
}

inline void advanceClock(double seconds) {
    dt::settleQuickly();
    std::static_pointer_cast<platform::ManualClock>(platform::Clock::current())->advance(seconds);
    dt::settleQuickly();
}

// The KN2's direct firmware pushes a line per card.
inline CommandRow karvoKN2Direct() {
    return terminalLineDuring(
        "KarvoKN2DirectTerminalLine",
        connected<KarvoKN2Device>([](KarvoKN2Device& reader) { reader.currentMode = KarvoKN2Device::Mode::direct; }),
        "8000A1B2\r", "04A1B2C3D4E5F6\r", {"8000A1B2", "04A1B2C3D4E5F6"});
}

// In the smart firmware a card is the answer to the search loop's searchTag:
// a beep goes out while that answer arrives, and waits for it.
inline CommandRow karvoKN2Search() {
    return {.name = "KarvoKN2SearchBeep",
            .link = [] { return loopLink(); },
            .make =
                [](std::shared_ptr<Transport> link) {
                    link->setState(ConnectionState::connected);
                    auto reader = Device::make<KarvoKN2Device>("KN2-1", std::nullopt, std::move(link));
                    reader->setState(ConnectionState::connected);
                    reader->startSearchingTags();
                    advanceClock(KarvoKN2Device::minimumSearchDelay);
                    return std::shared_ptr<Device>(reader);
                },
            .lead = {},
            .reading = text("00014028050102030405\r"),
            .scans = {"030405"},
            .command =
                [](Device& device, Done done) {
                    static_cast<KarvoKN2Device&>(device).send(
                        KarvoKN2Device::Command(KarvoKN2Device::Command::Kind::beep),
                        [done](platform::Result<KarvoKN2Device::Answer> answer) {
                            done(answer ? "success" : "failure: " + answer.error().message());
                        });
                },
            .result = "success",
            .sent = {},
            .peer = [] {
                auto world = platform::SimulatedBleWorld::create();
                auto module = std::make_shared<peers::KN2ModulePeer>(world);
                return [world, module](const Data& written) { return module->receive(written); };
            },
            .readings = {{text("00014028050102030405\r"), {"030405"}}, {text("00014028050A0B0C0D0E\r"), {"0C0D0E"}}},
            .readingAnswers = [](const Data& written) { return written.utf8String().starts_with("050010"); },
            .stop = [](Device& device) { static_cast<KarvoKN2Device&>(device).stopSearchingTags(nullptr); }};
}

// The KPX answers each poll of the driver's loop; a terminal line sent while
// a card answer arrives goes out after it.
inline CommandRow karvoKPXPoll() {
    return {.name = "KarvoKPXPollTerminalLine",
            .link =
                [] {
                    return loopLink([](Device& device) {
                        static_cast<KarvoKPXDevice&>(device).isPolling = false;
                        advanceClock(1.0);
                    });
                },
            .make =
                [](std::shared_ptr<Transport> link) {
                    auto reader = Device::make<KarvoKPXDevice>("KPX-1", std::nullopt, std::move(link));
                    reader->setState(ConnectionState::connected);
                    reader->enableConstantMode(true, nullptr);
                    dt::settleQuickly();
                    return std::shared_ptr<Device>(reader);
                },
            .lead = {},
            .reading = peers::KpxReaderPeer::cardAnswer(Data{0x12, 0x34, 0x56, 0x78}),
            .scans = {"12345678"},
            .command = sendTerminalLine(),
            .result = "",
            .sent = terminalLine.data(),
            .readings = {{peers::KpxReaderPeer::cardAnswer(Data{0x12, 0x34, 0x56, 0x78}), {"12345678"}},
                         {peers::KpxReaderPeer::cardAnswer(Data{0x9A, 0xBC, 0xDE, 0xF0}), {"9ABCDEF0"}}},
            .readingAnswers = [](const Data& written) { return written == KPXPoll::frame(); },
            .stop = [](Device& device) { static_cast<KarvoKPXDevice&>(device).isPolling = false; }};
}

// The KT2 in direct mode writes each card as a line of text.
inline CommandRow karvoKT2Direct() {
    auto row = cardLines("KarvoKT2DirectTerminalLine",
                         connected<KarvoKT2Device>([](KarvoKT2Device& reader) { reader.directMode = true; }));
    // Text that stays quiet for directModeQuietTime is whole.
    row.quietEndsReading = true;
    return row;
}

// The KT2 reports a card by a slot change; the driver then asks for its
// answer-to-reset, powers it on and reads its number, each answered by the
// reader with the card in its field.
inline CommandRow karvoKT2SlotChange() {
    return {.name = "KarvoKT2SlotChangeTerminalLine",
            .make = connected<KarvoKT2Device>(),
            .lead = {},
            .reading = peers::KT2ReaderPeer::slotChangeFrame(0x03),
            .scans = {"04A1B2C3"},
            .command = sendTerminalLine(),
            .result = "",
            .sent = terminalLine.data(),
            .peer = [] {
                auto reader = std::make_shared<peers::KT2ReaderPeer>(Data(std::vector<uint8_t>(16, 0x11)), false);
                reader->card = peers::SimulatedCard::mifareClassic1k(Data{0x04, 0xA1, 0xB2, 0xC3});
                reader->card->atr = peers::SimulatedCard::storageCardAtr(0x03, 0x01);
                return [reader](const Data& written) { return reader->receive(written); };
            },
            // The card put on and taken off again.
            .readings = {{peers::KT2ReaderPeer::slotChangeFrame(0x03), {"04A1B2C3"}},
                         {peers::KT2ReaderPeer::slotChangeFrame(0x02), {}}},
            .readingsNeedAnswers = true,
            .readingsOneAtATime = true,
            // The driver ignores a card put back within 0.8 s.
            .readingGap = 1.0};
}

// The KN1 module announces each card put on it in auto-detect mode; its
// number is posted least significant byte first.
inline CommandRow karvoKN1Announcement() {
    return {.name = "KarvoKN1AnnouncementTerminalLine",
            .make = connected<KarvoKN1Device>(),
            .lead = {},
            .reading = *KN1UARTFrame5(static_cast<uint8_t>(KN1Command::iso14443Request), 0,
                                      Data{0x04, 0xA1, 0xB2, 0xC3, 0x04, 0x00, 0x08})
                            .bytes(),
            .scans = {"C3B2A104"},
            .command = sendTerminalLine(),
            .result = "",
            .sent = terminalLine.data(),
            .readings = {{*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::iso14443Request), 0,
                                         Data{0x04, 0xA1, 0xB2, 0xC3, 0x04, 0x00, 0x08})
                               .bytes(),
                          {"C3B2A104"}},
                         {*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::iso14443Request), 0,
                                         Data{0x04, 0x11, 0x22, 0x33, 0x04, 0x00, 0x08})
                               .bytes(),
                          {"33221104"}}}};
}

// The QR6 reads constantly: a command goes out while a tag batch arrives,
// and the reader's reply, with `returnCode`, comes behind the batch's rest.
inline CommandRow glacioUltraQR6(const char* name, std::function<void(GlacioUltraQR6Device&, Device::Completion)> command,
                          const std::string& returnCode, std::string result) {
    using peers::UltraQR6Peer;
    return {.name = name,
            .make = connected<GlacioUltraQR6Device>(),
            .lead = UltraQR6Peer::batch({{"3000", "E2001111"}}),
            .reading = UltraQR6Peer::batch({{"3400", "E2002222"}}),
            .scans = {"E2001111", "E2002222"},
            .command =
                [command](Device& device, Done done) {
                    command(static_cast<GlacioUltraQR6Device&>(device),
                            [done](platform::Result<void> result) { done(outcome(result)); });
                },
            .result = std::move(result),
            .sent = {},
            .peer = [returnCode] {
                return [returnCode](const Data&) { return std::vector<Data>{UltraQR6Peer::reply(returnCode)}; };
            }};
}

inline CommandRow glacioUltraQR6ConstantRead() {
    return glacioUltraQR6(
        "GlacioUltraQR6ConstantReadOn",
        [](GlacioUltraQR6Device& reader, Device::Completion done) { reader.enableConstantMode(true, std::move(done)); },
        "00", "success");
}

// A refusal is the command's own answer too.
inline CommandRow glacioUltraQR6OutputPower() {
    return glacioUltraQR6(
        "GlacioUltraQR6OutputPowerRefused",
        [](GlacioUltraQR6Device& reader, Device::Completion done) { reader.sendOutputPower(10, std::move(done)); },
        "0C", outcome(std::unexpected(TovoError::deviceInvalidParameter().error())));
}

// The Wi-Fi module asks the scale behind it for its weight while a packet
// arrives; the weight would come as a packet of its own, after the row.
inline CommandRow dunlinECRWeight() {
    return unansweredDuring(
        "DunlinECRType6Weight", connected<DunlinDevice>(), "12.50 kg\r", "0.750 kg\r", {"12.50 kg", "0.750 kg"},
        [](Device& device, Done) { static_cast<DunlinDevice&>(device).readECRType6Weight(nullptr); }, Data{0x05});
}

inline std::vector<CommandRow> rows() {
    return {genericSerial(), pexorT71Trigger(), pexorT71Memory(), karvoKQVReadingPass(), karvoKQVConstantRead(),
            serialLines("SmartZ90", connected<SmartZ90Device>()), smartZ90ConstantRead(),
            serialLines("SRS2", connected<SRS2Device>()), serialLines("Allflex", connected<AllflexDevice>()),
            serialLines("OstrelDB9", connected<OstrelDB9Device>()), ostrelDB9ReaderInfo(),
            cardLines("KarvoKT1", connected<KarvoKT1Device>()), cardLines("KarvoKD5", connected<KarvoKD5Device>()),
            pexorGQ3Trigger(), tsl1128Inventory(), tsl1128Version(), pexorUltraWQ5Trigger(), pexorNfcWQ5Trigger(),
            cipherLab1800ScanMode(), karvoKN2Direct(), karvoKN2Search(), karvoKPXPoll(), karvoKT2Direct(),
            karvoKT2SlotChange(), karvoKN1Announcement(), glacioUltraQR6ConstantRead(), glacioUltraQR6OutputPower(),
            dunlinECRWeight()};
}

}  // namespace tovo::command_during_a_reading
