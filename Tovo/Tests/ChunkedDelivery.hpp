#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The cut schedules of the ChunkedDelivery rows, and the peer-driven mode
// for the readers whose scans come from answers to their driver's commands.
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

// A driver talking to its scripted peer. The harness carries the bytes:
// what the driver writes goes to answer(), and what the peer sends back is
// cut as the delivery says before the driver reads it.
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
    // For a driver on a link of its own with its peer behind it: hands one
    // piece of what the peer sent to that link, as the device would send it;
    // false leaves the piece to the harness's scripted link.
    virtual bool deliver(const platform::Data& /*piece*/) { return false; }
    // What the driver's commands came to, in order, told after the scans.
    virtual std::vector<std::string> results() const { return {}; }
    // False while what the last action started may still be on its way to
    // the peer: a link of its own can carry a write outside the queues the
    // harness watches, so they can look idle before the peer has it.
    virtual bool settled() const { return true; }

    // Set by the harness: bytes the peer sends unasked, and the clock.
    std::function<void(platform::Data)> send;
    std::function<void(double)> advance;
};

// The driver on the link with its peer, for one replay of the exchange.
using ExchangeFactory = std::function<std::unique_ptr<PeerExchange>(std::shared_ptr<Transport>)>;

// A row of the peer-driven mode: what the exchange posts, each answer whole.
struct PeerRow {
    const char* name;
    std::vector<std::string> scans;
    ExchangeFactory exchange;
};

// The readers with a peer-driven row.
std::vector<PeerRow> peerRows();

// The exchange with each answer whole must post `scans` (and no failure);
// then every cut of everything the peer sends (every boundary of a short
// exchange, one byte at a time, seeded random cuts and merges) must post
// the same, in the same order.
void everyCutOfThePeersAnswers(const ExchangeFactory& exchange, const std::vector<std::string>& scans,
                               platform::testing::ManualClockScope& clock, testing::TestManager& manager);

}  // namespace tovo::chunked_delivery
