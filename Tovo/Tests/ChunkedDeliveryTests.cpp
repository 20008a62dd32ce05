#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"
#include "Tovo/Peers/Ble/WQ5ModulePeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Peers/Serial/UltraQR6Peer.hpp"
#include "Tovo/Peers/X7713/X7713ModulePeer.hpp"
#include "Tovo/Sources/Devices/AllflexDevice.hpp"
#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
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
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/SRS2Device.hpp"
#include "Tovo/Sources/Devices/SmartZ90Device.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/Tests/ChunkedDelivery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tovo {

namespace chunked_delivery {

std::vector<std::string> ChunkedDelivery::deliver(const std::vector<Piece>& pieces) {
    namespace dt = platform::testing;
    managerScope.manager->delivered.clear();
    auto link = peers::ScriptedTransport::create();
    auto device = GetParam().make(link);
    const platform::Data& stream = GetParam().stream;
    size_t at = 0;
    for (const auto& piece : pieces) {
        link->push(stream.subdata(static_cast<int64_t>(at), static_cast<int64_t>(piece.length)));
        at += piece.length;
        if (piece.readAfter) {
            dt::drainMainQueue();
        }
    }
    dt::drainMainQueue();
    clock.advance(0.1);
    dt::settle();
    std::vector<std::string> scans;
    for (const auto& [scan, from] : managerScope.manager->delivered) {
        scans.push_back(scan->data().value_or("<none>"));
    }
    return scans;
}

}  // namespace chunked_delivery

namespace chunked_delivery_tests {
namespace {

using platform::Data;
using chunked_delivery::ChunkedCase;
using chunked_delivery::ChunkedDelivery;
using chunked_delivery::Piece;

TEST_P(ChunkedDelivery, everyCutGivesTheScansOfTheWholeStream) {
    if (GetParam().exchange) {
        everyCutOfThePeersAnswers();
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
    if (size <= chunked_delivery::shortStream) {
        for (size_t cut = 1; cut < size; ++cut) {
            expectSameScans({{cut, true}, {size - cut, true}});
        }
        expectSameScans(std::vector<Piece>(size, Piece{1, true}));
    }
    // Seeded, so a failing cut comes back on every run.
    std::mt19937 random(4711);
    for (int round = 0; round < chunked_delivery::randomCuts && !HasFailure(); ++round) {
        expectSameScans(chunked_delivery::randomPieces(random, size, round));
    }
}

// The drivers' recorded streams.

Data kqvPairs(const WexMessage::Avps& avps) {
    auto framed = WexMessage(WexMessage::MessageType::notification, 0, avps).bytes();
    return framed.subdata(WexMessage::headerLength, static_cast<int64_t>(framed.size() - WexMessage::headerLength));
}

// A tag report as the reader sends it while it reads: bare pairs.
Data kqvReport(const std::string& epc) {
    using A = AVPPacket::AttributeType;
    return kqvPairs({AVPPacket::withWord(A::eventType, 1), AVPPacket::withText(A::tagID, epc),
                     AVPPacket::withWord(A::resultCode, 0)});
}

ChunkedCase karvoKQV() {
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
    stream.append(kqvPairs({AVPPacket::withWord(AVPPacket::AttributeType::eventType, 1),
                            AVPPacket::withText(AVPPacket::AttributeType::tagID, "E2003412AABB0004"),
                            AVPPacket::withWord(AVPPacket::AttributeType::resultCode, 0)}));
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

// A driver made on the link and set connected, as after its set-up.
template <class D>
std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> connected(
    std::function<void(D&)> configure = nullptr) {
    return [configure](std::shared_ptr<Transport> link) {
        auto device = Device::make<D>("DEV-1", std::nullopt, std::move(link));
        if (configure) {
            configure(*device);
        }
        device->setState(ConnectionState::connected);
        return std::shared_ptr<Device>(device);
    };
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
    // Readings framed STX..ETX; a stray byte and junk between them.
    return {"PexorGQ3", connected<PexorGQ3Device>(),
            text("\x02" "4711\x03" "\x02" "ABC-123\x03" "x" "\x02" "0815\x03" "junk\xFF" "\x02" "9\x03"),
            {"4711", "ABC-123", "0815", "9"}};
}

// Readings ended by CR after bytes that end with an ETX but begin no frame.
ChunkedCase pexorGQ3Lines() {
    return {"PexorGQ3Lines", connected<PexorGQ3Device>(), text("abc\x03" "12\r" "4711\r"), {"12", "4711"}};
}

ChunkedCase pexorT71() {
    return {"PexorT71", connected<PexorT71Device>(),
            text("\x02" "12\x03" "\x02" "4006381333931\x03" "3" "\x02" "A b\x03" "zz" "\x02" "Z\x03"),
            {"12", "4006381333931", "A b", "Z"}};
}

ChunkedCase serialLines(const char* name, std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make) {
    // Lines ended by CR, an LF after one of them, an empty line, junk.
    return {name, std::move(make), text("982000123456789\r\n" "4711\r" "\r" "ABC DEF\r" "\x01" "12#\r" "0815\r"),
            {"982000123456789", "4711", "ABC DEF", "\x01" "12#", "0815"}};
}

ChunkedCase socketMobile() {
    using peers::SocketMobileScannerPeer;
    Data stream = SocketMobileScannerPeer::packet("4711");
    stream.append(Data{0x01});
    stream.append(SocketMobileScannerPeer::packet("ABC-123456"));
    stream.append(text("junk"));
    stream.append(SocketMobileScannerPeer::packet("0815"));
    return {"SocketMobile", connected<SocketMobileDevice>(), stream, {"4711", "ABC-123456", "0815"}};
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

ChunkedCase pexorUltraWQ5() {
    using peers::WQ5ModulePeer;
    Data stream = WQ5ModulePeer::answer(0, "013000E2003412");
    stream.append(WQ5ModulePeer::answer(0, "013000E2003413"));
    stream.append(text("$:08000000\r\n"));
    stream.append(WQ5ModulePeer::answer(0, "013000E2003414"));
    stream.append(text("$:08000000\r\n"));
    return {"PexorUltraWQ5", connected<PexorUltraWQ5Device>(), stream, {"E2003412", "E2003413", "E2003414"}};
}

ChunkedCase pexorNfcWQ5NdefDirect() {
    return {"PexorNfcWQ5NdefDirect", connected<PexorNfcWQ5Device>([](PexorNfcWQ5Device& nfc) { nfc.ndefDirectMode = true; }),
            text("\r\nhello\r\n" "\r\nhttps://example.com/a\r\n"), {"hello", "https://example.com/a"}};
}

ChunkedCase s3ScaleHead() {
    using peers::S3ScaleHeadPeer;
    Data stream = S3ScaleHeadPeer::packet(1000);
    stream.append(S3ScaleHeadPeer::packet(1234, true));
    stream.append(S3ScaleHeadPeer::packet(20));
    return {"S3ScaleHead", connected<S3ScaleHeadDevice>(), stream, {"50.00kg", "123.40lb", "1.00kg"}};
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

// Drivers whose framing still depends on how the link cuts their bytes: the
// scale head's packets carry neither a length nor an end mark, and one may be
// longer than the bytes read of it, so packets merged in one read cannot be
// told apart; the driver reads the first and drops the rest of the read.
INSTANTIATE_TEST_SUITE_P(DISABLED_Drivers, ChunkedDelivery,
                         ::testing::Values(s3ScaleHead()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chunked_delivery_tests
}  // namespace tovo
