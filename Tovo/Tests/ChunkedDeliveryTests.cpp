#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"
#include "Tovo/Peers/Ble/DistoPeer.hpp"
#include "Tovo/Peers/Ble/PosiTector6000Peer.hpp"
#include "Tovo/Peers/Ble/QemConnModulePeer.hpp"
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"
#include "Tovo/Peers/Ble/SimulatedBleLink.hpp"
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Kqv/KqvReaderPeer.hpp"
#include "Tovo/Peers/Scripted/OpenAndConnect.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/DunlinDevice.hpp"
#include "Tovo/Sources/Devices/GlacioUltraQR6Device.hpp"
#include "Tovo/Sources/Devices/KarvoKD5Device.hpp"
#include "Tovo/Sources/Devices/KarvoKN2Device.hpp"
#include "Tovo/Sources/Devices/KarvoKQVDevice.hpp"
#include "Tovo/Sources/Devices/KarvoKT1Device.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/Devices/OstrelDB9Device.hpp"
#include "Tovo/Sources/Devices/PexorGQ3Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorT71Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Sources/Transports/DistoTransport.hpp"
#include "Tovo/Sources/Transports/PosiTector6000Transport.hpp"
#include "Tovo/Sources/Transports/QemConnTransport.hpp"
#include "Tovo/Sources/Transports/S3ScaleHeadTransport.hpp"
#include "Tovo/Tests/ChunkedDelivery.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tovo {
namespace chunked_delivery_tests {
namespace {

using platform::Data;
namespace dt = platform::testing;

// A driver whose values reach it through a Bluetooth LE link of its own,
// connected to its peer in a simulated world; each piece of its stream is
// one notification.
struct OwnBleLink {
    std::function<std::unique_ptr<peers::BleSerialPeer>(const std::shared_ptr<platform::SimulatedBleWorld>&)> peer;
    std::function<std::shared_ptr<Transport>(std::shared_ptr<kx::Peripheral>)> link;
    // The lengths of the device's notifications, in order, each a whole
    // message; none for a stream that the device notifies in pieces of its
    // own choosing, which is then cut anywhere.
    std::vector<size_t> notifications;
    // The characteristic of each notification; none: all on the peer's
    // notify characteristic.
    std::vector<platform::BleUuid> characteristics = {};
    // For a command of the link itself: sends it once the driver is
    // connected and gives what its answer came to. The peer then answers
    // nothing on its own; the stream is the answer.
    std::function<std::shared_ptr<std::vector<std::string>>(const std::shared_ptr<Transport>&, peers::BleSerialPeer&)>
        ask = nullptr;
};

// A link hands a device's bytes over in pieces of its own choosing: an RFCOMM
// read, a 20-byte notification, a TCP segment. Each row is one wire protocol:
// a recorded stream of its device's bytes, cut every which way, must give the
// scans the whole stream gives, in the same order.
struct ChunkedCase {
    const char* name;
    // The driver on the link, ready to read as its device sends.
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    Data stream;
    // What the whole stream posts.
    std::vector<std::string> scans;
    // Deliveries seen to go wrong, as the lengths of their pieces.
    std::vector<std::vector<size_t>> knownCuts = {};
    // Set for a driver on a Bluetooth LE link of its own; `make` then builds
    // the driver unconnected, and the link's connect sequence connects it.
    std::optional<OwnBleLink> ownLink = std::nullopt;
    // Set for a reader whose scans come from answers to its driver's
    // commands: its peer answers, and the harness cuts the answers.
    chunked_delivery::ExchangeFactory exchange = nullptr;
    friend void PrintTo(const ChunkedCase& row, std::ostream* os) { *os << row.name; }
};

using chunked_delivery::Piece;
using chunked_delivery::describe;
using chunked_delivery::connected;

class ChunkedDelivery : public ::testing::TestWithParam<ChunkedCase> {
protected:
    std::vector<std::string> deliver(const std::vector<Piece>& pieces) {
        if (GetParam().ownLink) {
            return notify(pieces);
        }
        managerScope.manager->delivered.clear();
        auto link = peers::ScriptedTransport::create();
        auto device = GetParam().make(link);
        feed(pieces, [&](size_t, const Data& piece) { link->push(piece); });
        return posted();
    }

    // Each piece is one notification of the peer, to the driver on its own
    // link, connected once for all the row's deliveries.
    std::vector<std::string> notify(const std::vector<Piece>& pieces) {
        const auto& own = *GetParam().ownLink;
        if (!rig_ && !connectOwnLink()) {
            return {};
        }
        auto& peer = *rig_->peer;
        managerScope.manager->delivered.clear();
        std::shared_ptr<std::vector<std::string>> answers;
        if (own.ask) {
            const size_t asked = peer.lines().size();
            answers = own.ask(rig_->link, peer);
            EXPECT_TRUE(dt::runMainQueueUntil([&] { return peer.lines().size() > asked; })) << "nothing was asked";
        }
        const auto& layout = peer.layout();
        feed(pieces, [&](size_t index, const Data& value) {
            const auto& on = own.characteristics;
            peer.device()->notify(layout.service, on.empty() ? layout.notifyCharacteristic : on.at(index), value);
        });
        auto scans = posted();
        if (answers) {
            scans.insert(scans.end(), answers->begin(), answers->end());
        }
        return scans;
    }

    bool connectOwnLink() {
        const auto& own = *GetParam().ownLink;
        rig_ = std::make_unique<OwnLinkRig>();
        rig_->peer = own.peer(rig_->ble.world);
        rig_->link = own.link(rig_->ble.connected(*rig_->peer->device()));
        rig_->device = GetParam().make(rig_->link);
        const auto opened = peers::openAndConnect(rig_->link, rig_->device, [this](double seconds) {
            clock.advance(seconds);
            dt::drainMainQueue();
        });
        if (!opened) {
            ADD_FAILURE() << "the driver did not connect: " << opened.error().localizedDescription();
            rig_.reset();
        }
        return rig_ != nullptr;
    }

    void TearDown() override {
        if (!rig_) {
            return;
        }
        bool closed = false;
        rig_->device->disconnect([&closed](platform::Result<void>) { closed = true; });
        dt::runMainQueueUntil([&closed] { return closed; });
        rig_.reset();
        dt::settle();
    }

    void feed(const std::vector<Piece>& pieces, const std::function<void(size_t, const Data&)>& send) {
        const Data& stream = GetParam().stream;
        size_t at = 0;
        for (size_t index = 0; index < pieces.size(); ++index) {
            send(index, stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(pieces[index].length)));
            at += pieces[index].length;
            if (pieces[index].readAfter) {
                dt::drainMainQueue();
            }
        }
        dt::drainMainQueue();
        clock.advance(0.1);
        dt::settle();
    }

    std::vector<std::string> posted() const {
        std::vector<std::string> scans;
        for (const auto& [scan, from] : managerScope.manager->delivered) {
            scans.push_back(scan->data().value_or("<none>"));
        }
        return scans;
    }

    // A link that keeps notifications whole still queues several of them
    // before the main queue turns: every notification read before the next
    // arrives, or merged with it in the receive buffer.
    void everyMergeOfTheNotifications() {
        const auto& lengths = GetParam().ownLink->notifications;
        ASSERT_LE(lengths.size(), 8u) << "keep the schedules few";
        for (size_t merges = 0; merges < (size_t{1} << (lengths.size() - 1)) && !HasFailure(); ++merges) {
            std::vector<Piece> pieces;
            for (size_t index = 0; index < lengths.size(); ++index) {
                pieces.push_back({lengths[index], index + 1 == lengths.size() || ((merges >> index) & 1) == 0});
            }
            if (merges == 0) {
                ASSERT_EQ(deliver(pieces), GetParam().scans) << "each notification read on its own";
            } else {
                expectSameScans(pieces);
            }
        }
    }

    void expectSameScans(const std::vector<Piece>& pieces) {
        EXPECT_EQ(deliver(pieces), GetParam().scans) << "cut " << describe(pieces);
    }

    struct OwnLinkRig {
        peers::BleWorld ble;
        std::unique_ptr<peers::BleSerialPeer> peer;
        std::shared_ptr<Transport> link;
        std::shared_ptr<Device> device;
    };

    dt::ManualClockScope clock;
    testing::TestManagerScope managerScope;
    std::unique_ptr<OwnLinkRig> rig_;
};

TEST_P(ChunkedDelivery, everyCutGivesTheScansOfTheWholeStream) {
    if (GetParam().exchange) {
        chunked_delivery::everyCutOfThePeersAnswers(GetParam().exchange, GetParam().scans, clock,
                                                    *managerScope.manager);
        return;
    }
    if (GetParam().ownLink && !GetParam().ownLink->notifications.empty()) {
        everyMergeOfTheNotifications();
        return;
    }
    const size_t size = GetParam().stream.size();
    ASSERT_EQ(deliver({{size, true}}), GetParam().scans) << "the whole stream at once";
    for (const auto& lengths : GetParam().knownCuts) {
        std::vector<Piece> pieces;
        for (const size_t length : lengths) {
            pieces.push_back({length, true});
        }
        expectSameScans(pieces);
    }
    // A link may report a read of no bytes, before, between and after the
    // others.
    expectSameScans({{0, true}, {size, true}, {0, true}});
    if (size <= chunked_delivery::shortStream) {
        for (size_t cut = 1; cut < size; ++cut) {
            expectSameScans({{cut, true}, {size - cut, true}});
        }
        expectSameScans(std::vector<Piece>(size, Piece{1, true}));
        std::vector<Piece> emptyBetween{{0, true}};
        for (size_t at = 0; at < size; ++at) {
            emptyBetween.insert(emptyBetween.end(), {{1, true}, {0, true}});
        }
        expectSameScans(emptyBetween);
    }
    // Seeded, so a failing cut comes back on every run.
    std::mt19937 random(4711);
    for (int round = 0; round < chunked_delivery::randomCuts && !HasFailure(); ++round) {
        expectSameScans(chunked_delivery::randomPieces(random, size, round));
    }
}

// The drivers' recorded streams.

ChunkedCase karvoKQV() {
    const auto kqvReport = &peers::KqvReaderPeer::report;
    const Data notificationHeader{0x00, 0x00, 0x00, 0x08};
    Data stream;
    stream.append(kqvReport("E2003412AABB0001"));
    // A report framed as a notification, with a binary tag ID.
    stream.append(notificationHeader);
    stream.append(Data::fromHex("0000 0008 000E 0001 0000 0012 0011 0A32085C0032080A0000D2CD 0000 0008 0002 0000"));
    stream.append(kqvReport("E2003412AABB0002"));
    // A stray byte, then junk that begins no pair.
    stream.append(Data{0xAA});
    stream.append(kqvReport("E2003412AABB0003"));
    stream.append(Data{0xFF, 0xFF, 0x12, 0x34});
    stream.append(notificationHeader);
    stream.append(kqvReport("E2003412AABB0004"));
    return {"KarvoKQV",
            [](std::shared_ptr<Transport> link) {
                auto device = Device::make<KarvoKQVDevice>("KQV-0042", std::nullopt, std::move(link));
                device->setState(ConnectionState::connected);
                return std::shared_ptr<Device>(device);
            },
            stream,
            {"E2003412AABB0001",
             AVPPacket::withBytes(AVPPacket::AttributeType::tagID, Data::fromHex("0A32085C0032080A0000D2CD"))->str(),
             "E2003412AABB0002",
             "E2003412AABB0003", "E2003412AABB0004"}};
}

ChunkedCase tsl1128() {
    const std::string stream =
        "CS:.iv\r\nEP:E2003412AABB0001\r\nRI:-55\r\nEP:2D70\r\nRI:-61\r\nOK:\r\n\r\n"
        "CS:.iv\r\nER:005\r\n\r\n"
        "CS:.bc\r\nBC:4711-0815\r\nOK:\r\n\r\n"
        "EP: 0000\r\nOK:\r\n\r\n"
        // A reply of a line sent without waiting, and a stray line end.
        "CS:.sp -s .iv -o 29\r\nOK:\r\n\r\n\n"
        "CS:.iv\r\nEP:E2003412AABB0002\r\nRI:-40\r\nOK:\r\n\r\n";
    return {"TSL1128",
            [](std::shared_ptr<Transport> link) {
                auto device = Device::make<TSL1128Device>("1128-001", std::nullopt, std::move(link));
                device->setState(ConnectionState::connected);
                return std::shared_ptr<Device>(device);
            },
            Data::fromString(stream),
            {"E2003412AABB0001", "2D70", "4711-0815", "0000", "E2003412AABB0002"}};
}

Data text(const std::string& bytes) {
    return Data::fromString(bytes);
}

// Two inventory replies, delivered as a Bluetooth link cut them.
ChunkedCase tsl1128Replies() {
    return {"TSL1128Replies", connected<TSL1128Device>(), text("EP: 2D70\r\nOK:\r\n\r\nEP: 0000\r\nOK:\r\n\r\n"),
            {"2D70", "0000"}, {{5, 16, 13}}};
}

ChunkedCase pexorGQ3() {
    // Readings framed STX..ETX; a stray byte and junk between them; UTF-8
    // text of two, three and four bytes a character.
    return {"PexorGQ3", connected<PexorGQ3Device>(),
            text("\x02" "4711\x03" "\x02" "ABC-123\x03" "x" "\x02" "0815\x03" "junk\xFF" "\x02" "9\x03"
                 "\x02" "ÄÖÜ €5 😀\x03"),
            {"4711", "ABC-123", "0815", "9", "ÄÖÜ €5 😀"}};
}

// Readings ended by CR after bytes that end with an ETX but begin no frame.
ChunkedCase pexorGQ3Lines() {
    return {"PexorGQ3Lines", connected<PexorGQ3Device>(), text("abc\x03" "12\r" "4711\r"), {"12", "4711"}};
}

ChunkedCase pexorT71() {
    return {"PexorT71", connected<PexorT71Device>(),
            text("\x02" "12\x03" "\x02" "4006381333931\x03" "3" "\x02" "A b\x03" "zz" "\x02" "Z\x03"
                 "\x02" "ÄÖÜ €5 😀\x03"),
            {"12", "4006381333931", "A b", "Z", "ÄÖÜ €5 😀"}};
}

ChunkedCase serialLines(const char* name, std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make) {
    // Lines ended by CR, an LF after one of them, an empty line, junk, and
    // UTF-8 text of two, three and four bytes a character.
    return {name, std::move(make),
            text("982000123456789\r\n" "4711\r" "\r" "ABC DEF\r" "\x01" "12#\r" "0815\r" "ÄÖÜ €5 😀\r"),
            {"982000123456789", "4711", "ABC DEF", "\x01" "12#", "0815", "ÄÖÜ €5 😀"}};
}

ChunkedCase socketMobile() {
    using peers::SocketMobileScannerPeer;
    Data stream = SocketMobileScannerPeer::packet("4711");
    stream.append(Data{0x01});
    stream.append(SocketMobileScannerPeer::packet("ABC-123456"));
    stream.append(text("junk"));
    stream.append(SocketMobileScannerPeer::packet("0815"));
    stream.append(SocketMobileScannerPeer::packet("ÄÖÜ €5 😀"));
    return {"SocketMobile", connected<SocketMobileDevice>(), stream, {"4711", "ABC-123456", "0815", "ÄÖÜ €5 😀"}};
}

ChunkedCase glacioUltraQR6() {
    Data stream = peers::UltraQR6Peer::batch({{"3000", "E2001122"}, {"3400", "E2003344"}});
    stream.append(text("\r\n"));
    stream.append(peers::UltraQR6Peer::batch({{"3000", "E2005566"}}));
    return {"GlacioUltraQR6", connected<GlacioUltraQR6Device>(), stream, {"E2001122", "E2003344", "E2005566"}};
}

ChunkedCase ostrelDB9X7713() {
    using peers::X7713ModulePeer;
    Data stream = X7713ModulePeer::report("E2001122");
    stream.append(X7713ModulePeer::reply(0xEE, 0x00, {}));
    stream.append(X7713ModulePeer::report("E2003344"));
    stream.append(Data{0x00});
    stream.append(X7713ModulePeer::report("E2005566"));
    return {"OstrelDB9X7713",
            connected<OstrelDB9Device>([](OstrelDB9Device& device) {
                device.setAttachedDevice(OstrelDB9Device::AttachedDeviceType::x7713);
                device.transport()->setState(ConnectionState::connected);
            }),
            stream, {"E2001122", "E2003344", "E2005566"}};
}

ChunkedCase cipherLab1800() {
    return {"CipherLab1800", connected<CipherLab1800Device>(),
            text("E200112233445566\r" "E2001122334455667788\r" "\r" "3000E2003344\r"),
            {"E200112233445566", "E2001122334455667788", "3000E2003344"}};
}

// Three tag reports of a WQ5 reader, the inventory ending after the second
// and the third; each report carries `head` before the tag's ID.
ChunkedCase wq5Reports(const char* name, std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make,
                       const std::string& head, std::vector<std::string> ids) {
    using peers::WQ5ModulePeer;
    Data stream = WQ5ModulePeer::answer(0, head + ids.at(0));
    stream.append(WQ5ModulePeer::answer(0, head + ids.at(1)));
    stream.append(text("$:08000000\r\n"));
    stream.append(WQ5ModulePeer::answer(0, head + ids.at(2)));
    stream.append(text("$:08000000\r\n"));
    return {name, std::move(make), stream, std::move(ids)};
}

ChunkedCase pexorUltraWQ5() {
    return wq5Reports("PexorUltraWQ5", connected<PexorUltraWQ5Device>(), "013000", {"E2003412", "E2003413", "E2003414"});
}

ChunkedCase pexorNfcWQ5NdefDirect() {
    return {"PexorNfcWQ5NdefDirect", connected<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; }),
            text("\r\nhello\r\n" "\r\nhttps://example.com/a\r\n" "ÄÖÜ €5 😀\r\n"),
            {"hello", "https://example.com/a", "ÄÖÜ €5 😀"}};
}

ChunkedCase dunlin() {
    return {"Dunlin",
            connected<DunlinDevice>([](DunlinDevice& module) {
                module.packetPrefix = DunlinDevice::PacketPrefix::stx;
                module.packetSuffix = DunlinDevice::PacketSuffix::carriageReturn;
            }),
            text("\x02" "0042\r" "xx" "\x02" "4711\r" "\x02" "ABC\r"), {"0042", "4711", "ABC"}};
}

ChunkedCase karvoKT2Direct() {
    // Card lines as text, framed ones with their UID and END marks.
    return {"KarvoKT2Direct", connected<KarvoKT2Device>([](KarvoKT2Device& reader) { reader.directMode = true; }),
            // The NUL apart: a C string would end at it.
            text("UID\t04A1B2C3D4E5F6\rEND\r\n" "0123456789\r\n") + Data{0x00} +
                text("UID\t08112233\rEND\r\n" "ABCDEF\r"),
            {"04A1B2C3D4E5F6", "0123456789", "08112233", "ABCDEF"}};
}

ChunkedCase cardLines(const char* name, std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make) {
    return {name, std::move(make), text("04A1B2C3D4E5F6\r\n" "0123456789\r\n" "\r\n" "8000A1B2\r"),
            {"04A1B2C3D4E5F6", "0123456789", "8000A1B2"}};
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChunkedDelivery,
                         ::testing::Values(karvoKQV(), tsl1128(), tsl1128Replies(), pexorGQ3(), pexorGQ3Lines(), pexorT71(),
                                           serialLines("SmartZ90", connected<SmartZ90Device>()),
                                           serialLines("SRS2", connected<SRS2Device>()),
                                           serialLines("Allflex", connected<AllflexDevice>()), socketMobile(),
                                           glacioUltraQR6(), serialLines("OstrelDB9", connected<OstrelDB9Device>()),
                                           ostrelDB9X7713(), pexorNfcWQ5NdefDirect(),
                                           cipherLab1800(), pexorUltraWQ5(), dunlin(),
                                           cardLines("KarvoKN2Direct", connected<KarvoKN2Device>([](KarvoKN2Device& reader) {
                                               reader.currentMode = KarvoKN2Device::Mode::direct;
                                           })),
                                           karvoKT2Direct(), cardLines("KarvoKT1", connected<KarvoKT1Device>()),
                                           cardLines("KarvoKD5", connected<KarvoKD5Device>())),
                         [](const auto& info) { return std::string(info.param.name); });

// Every driver with a peer has a row. Drivers that share a wire protocol
// with a row have none of their own: the GQ4 is the GQ3 (row PexorGQ3), the
// QZ8, T74 and T79 are the T71 (row PexorT71), the Wex and KQB readers are
// the KQV (row KarvoKQV), the ZV7 readers are the Ultra WQ5 (row
// PexorUltraWQ5); the DB9's X7713 over Bluetooth LE comes through the serial
// module's stream mode into the receive path it takes on the serial port
// (row OstrelDB9X7713), and a device of no known family reads as the plain
// serial device (row GenericSerial). The Bosch meters have no row: their
// link carries no measuring protocol.
//
// The instruments reach their drivers through Bluetooth LE links of their
// own, one GATT notification per message, so their bytes go through the
// simulated stack. Each value (a weight packet, a gauge reading, a 4-byte
// distance) fits in one notification at the smallest ATT MTU, and a link
// never cuts a notification: none of them is split. What a real link does
// do is queue several notifications before the main queue turns, so that
// they reach the receive buffer together; each row tries every merge of its
// notifications. (The DISTO's values bypass the buffer, one call each.) The
// serial module notifies its own answers as a serial stream, in pieces of
// its own choosing, so they are cut anywhere.
// Lines ended by CR, read by the base device class.
ChunkedCase genericSerial() {
    return serialLines("GenericSerial", connected<Device>());
}

// The NFC reader's tag reports: its UID where the UHF reader has its PC
// word and EPC.
ChunkedCase pexorNfcWQ5() {
    return wq5Reports("PexorNfcWQ5", connected<PexorNfcWQ5Device>(), "01", {"04A1B2C3D4E5F6", "E0040150A1B2C3", "08112233"});
}

// A driver made on the link, for a link whose connect sequence connects it.
template <class D>
std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> onItsLink(std::function<void(D&)> configure = nullptr) {
    return [configure](std::shared_ptr<Transport> link) {
        auto device = Device::make<D>("DEV-1", std::nullopt, std::move(link));
        if (configure) {
            configure(*device);
        }
        return std::shared_ptr<Device>(device);
    };
}

template <class Link>
std::function<std::shared_ptr<Transport>(std::shared_ptr<kx::Peripheral>)> bleLink() {
    return [](std::shared_ptr<kx::Peripheral> peripheral) {
        return std::static_pointer_cast<Transport>(BLETransport::create<Link>(std::move(peripheral)));
    };
}

// Notifications one after the other, and their lengths.
std::pair<Data, std::vector<size_t>> notifications(const std::vector<Data>& values) {
    std::pair<Data, std::vector<size_t>> joined;
    for (const auto& value : values) {
        joined.first.append(value);
        joined.second.push_back(value.size());
    }
    return joined;
}

// Weight packets, one an indication, 15 bytes or 16 as some heads send them.
// A notification shorter than a packet is taken for the start of one, so
// the head's stream has no stray bytes.
ChunkedCase s3ScaleHead() {
    using peers::S3ScaleHeadPeer;
    auto [stream, lengths] = notifications({S3ScaleHeadPeer::packet(1000), S3ScaleHeadPeer::packet(1234, true),
                                            S3ScaleHeadPeer::packet(20) + Data{0x00},
                                            S3ScaleHeadPeer::packet(1234, false, true), S3ScaleHeadPeer::packet(7)});
    return {.name = "S3ScaleHead",
            .make = onItsLink<S3ScaleHeadDevice>(),
            .stream = stream,
            .scans = {"50.00kg", "123.40lb", "1.00kg", "61.70kg (unstable)", "0.35kg"},
            .ownLink = OwnBleLink{[](const auto& world) { return std::make_unique<S3ScaleHeadPeer>(world); },
                                  bleLink<S3ScaleHeadTransport>(), lengths}};
}

Data floatBytes(float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    return Data{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                static_cast<uint8_t>(bits >> 24)};
}

// Readings of the FN probe (a value, its decimals, F or N), and one too
// short for the probe's layout, which gives nothing.
ChunkedCase posiTector6000() {
    using peers::PosiTector6000Peer;
    auto [stream, lengths] = notifications({floatBytes(3.125f) + Data{1, 0}, floatBytes(12.0f) + Data{0, 1},
                                            Data{0x00, 0x00, 0x48}, floatBytes(7.75f) + Data{2, 0},
                                            floatBytes(1.5f) + Data{1, 1}});
    return {.name = "PosiTector6000",
            .make = onItsLink<PosiTector6000Device>(),
            .stream = stream,
            .scans = {"F 3.1 mils", "N 12 mils", "F 7.75 mils", "N 1.5 mils"},
            .ownLink = OwnBleLink{[](const auto& world) {
                                      return std::make_unique<PosiTector6000Peer>(world, PosiTector6000Peer::Probe{});
                                  },
                                  bleLink<PosiTector6000Transport>(), lengths}};
}

// Distances on their own characteristic, between the display unit and the
// model on theirs, and a distance that is not a number.
ChunkedCase disto() {
    using peers::DistoPeer;
    auto [stream, lengths] =
        notifications({floatBytes(1.5f), Data{0x02, 0x00}, floatBytes(2.25f), Data::fromString("D810"),
                       floatBytes(std::numeric_limits<float>::quiet_NaN()), floatBytes(0.5f)});
    return {.name = "Disto",
            .make = onItsLink<DistoDevice>([](DistoDevice& meter) { meter.unitFormat = DistoDevice::Unit::meters; }),
            .stream = stream,
            .scans = {"1.5", "2.25", "0.5"},
            .ownLink = OwnBleLink{[](const auto& world) { return std::make_unique<DistoPeer>(world); },
                                  bleLink<DistoTransport>(), lengths,
                                  {DistoPeer::distanceUUID(), DistoPeer::displayUnitUUID(), DistoPeer::distanceUUID(),
                                   DistoPeer::modelUUID(), DistoPeer::distanceUUID(), DistoPeer::distanceUUID()}}};
}

// The serial module's answer to a command of its own in its command mode,
// cut anywhere into notifications as the module cuts its output.
ChunkedCase qemConnModule() {
    using peers::QemConnModulePeer;
    return {.name = "QemConnModule",
            .make = onItsLink<Device>(),
            .stream = QemConnModulePeer::framed("get sy v", '0', "QC-ABC-2.6.0.14, 2021"),
            .scans = {"success((success, \"QC-ABC-2.6.0.14, 2021\"))"},
            .ownLink = OwnBleLink{
                .peer = [](const auto& world) {
                    return std::make_unique<QemConnModulePeer>(world, QemConnModulePeer::moduleLayout());
                },
                .link = bleLink<QemConnTransport>(),
                .notifications = {},
                .ask = [](const std::shared_ptr<Transport>& link, peers::BleSerialPeer& peer) {
                    peer.setLineHandler(Data{0x0D, 0x0A}, nullptr);
                    auto answers = std::make_shared<std::vector<std::string>>();
                    auto module = std::static_pointer_cast<QemConnTransport>(link);
                    module->setQemConn(QemConnMode::remoteCmd, [module, answers](platform::Result<void> mode) {
                        if (!mode) {
                            answers->push_back("no command mode");
                            return;
                        }
                        module->sendQemConn("get sy v", [answers](platform::Result<QemConnTransport::CommandResult> result) {
                            answers->push_back(QemConnTransport::printed(result));
                        });
                    });
                    return answers;
                }}};
}

INSTANTIATE_TEST_SUITE_P(AuditedDrivers, ChunkedDelivery,
                         ::testing::Values(genericSerial(), pexorNfcWQ5(), s3ScaleHead(), posiTector6000(), disto(), qemConnModule()),
                         [](const auto& info) { return std::string(info.param.name); });

// The readers whose scans come from answers to the commands their driver
// sends: the driver talks to its peer, and what the peer sends back is cut
// (ChunkedDeliveryPeerTests.cpp).
std::vector<ChunkedCase> peerDriven() {
    std::vector<ChunkedCase> rows;
    for (auto& row : chunked_delivery::peerRows()) {
        ChunkedCase driven{row.name, nullptr, Data(), std::move(row.scans)};
        driven.exchange = std::move(row.exchange);
        rows.push_back(std::move(driven));
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Peers, ChunkedDelivery, ::testing::ValuesIn(peerDriven()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chunked_delivery_tests
}  // namespace tovo
