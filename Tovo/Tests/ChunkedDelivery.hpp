#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tovo::chunked_delivery {

// One piece of a delivery: its length, and whether the driver reads before
// the next piece arrives (otherwise the two reach it merged).
struct Piece {
    size_t length;
    bool readAfter;
};

inline std::string describe(const std::vector<Piece>& pieces) {
    std::string text;
    for (const auto& piece : pieces) {
        text += std::to_string(piece.length) + (piece.readAfter ? "|" : "+");
    }
    return text;
}

// Streams up to this length are also cut at every byte boundary.
inline constexpr size_t shortStream = 400;
inline constexpr int randomCuts = 60;
// An exchange is replayed whole for each of its cuts.
inline constexpr int peerRandomCuts = 30;

// The pieces of one seeded random delivery of `size` bytes: short pieces, as
// a Bluetooth LE link cuts, up to long reads, by the round.
inline std::vector<Piece> randomPieces(std::mt19937& random, size_t size, int round) {
    const size_t longest = round % 3 == 0 ? 24 : round % 3 == 1 ? 200 : 2048;
    std::vector<Piece> pieces;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(size - at, std::uniform_int_distribution<size_t>(1, longest)(random));
        pieces.push_back({length, std::bernoulli_distribution(0.7)(random)});
        at += length;
    }
    return pieces;
}

// A driver talking to its scripted peer, for the drivers whose scans come
// from answers to the commands they send. The harness carries the bytes:
// what the driver writes goes to answer(), and what the peer sends back is
// cut as the row's delivery says before the driver reads it.
class PeerExchange {
public:
    virtual ~PeerExchange() = default;

    virtual std::shared_ptr<Device> device() const = 0;
    // The peer's answer to bytes the driver wrote. Called on the writing
    // thread, while the main thread waits for the exchange to go quiet.
    virtual std::vector<platform::Data> answer(const platform::Data& written) = 0;
    // The next thing the user, a card or time does once the exchange is
    // quiet; false when the exchange is over.
    virtual bool act(size_t step) = 0;
    // Stops what would go on running: a loop sleeping on the clock.
    virtual void finish() {}

    // Set by the harness: bytes the peer sends unasked, and the clock.
    std::function<void(platform::Data)> send;
    std::function<void(double)> advance;
};

// One row: one wire protocol.
struct ChunkedCase {
    const char* name;
    // The driver on the link, ready to read as its device sends.
    std::function<std::shared_ptr<Device>(std::shared_ptr<Transport>)> make;
    platform::Data stream;
    // What the whole stream posts.
    std::vector<std::string> scans;
    // Deliveries seen to go wrong, as the lengths of their pieces.
    std::vector<std::vector<size_t>> knownCuts = {};
    // Instead of a recorded stream: the driver on the link talking to its
    // peer, whose answers are cut.
    std::function<std::unique_ptr<PeerExchange>(std::shared_ptr<Transport>)> exchange = nullptr;

    friend void PrintTo(const ChunkedCase& row, std::ostream* out) { *out << row.name; }
};

// A link hands a device's bytes over in pieces of its own choosing: an RFCOMM
// read, a 20-byte notification, a TCP segment. Each row is one wire protocol:
// a recorded stream of its device's bytes, or what its peer answers, cut
// every which way, must give the scans the whole stream gives, in the same
// order.
class ChunkedDelivery : public ::testing::TestWithParam<ChunkedCase> {
protected:
    std::vector<std::string> deliver(const std::vector<Piece>& pieces);
    void expectSameScans(const std::vector<Piece>& pieces) {
        EXPECT_EQ(deliver(pieces), GetParam().scans) << "cut " << describe(pieces);
    }

    // The peer-driven mode: every cut of the peer's answers.
    void everyCutOfThePeersAnswers();
    // The scans (and failures) of one exchange whose answers are cut into
    // `pieces`, counted over everything the peer sends; none: each answer
    // whole. `sent` gets the number of bytes the peer sent.
    std::vector<std::string> exchange(const std::vector<Piece>& pieces, size_t* sent = nullptr);
    void expectSameExchange(const std::vector<Piece>& pieces) {
        EXPECT_EQ(exchange(pieces), GetParam().scans) << "cut " << describe(pieces);
    }

    platform::testing::ManualClockScope clock;
    testing::TestManagerScope managerScope;
};

}  // namespace tovo::chunked_delivery
