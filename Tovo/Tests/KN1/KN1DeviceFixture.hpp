#pragma once

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Peers/KN1/KN1ModulePeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/KarvoKN1Device.hpp"
#include "Tovo/Sources/Internal/KN1/KN1UARTFrame.hpp"
#include "Tovo/Sources/Internal/MifareKey.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovo::testing {

// A KN1 driver on a scripted transport whose answers come from the KN1
// module peer, for the job and answer steps; the module is in auto-detect
// mode as after the set-up, whose own packets are tested too.
class KN1ScriptedFixture : public ::testing::Test {
protected:
    using Data = platform::Data;

    KN1ScriptedFixture() {
        managerScope.manager->applyDefaults = false;
        device->setState(ConnectionState::connected);
        transport->setResponder([this](const Data& written) {
            if (intercept) {
                if (auto answer = intercept(written)) {
                    return *answer;
                }
            }
            return answering ? peer.receive(written) : std::vector<Data>{};
        });
        // The module as the set-up leaves it: the three keys stored, auto-detect on.
        for (const auto key : {MifareKey::default_, MifareKey::applicationDirectory, MifareKey::nfcForum}) {
            peer.receive(*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::downloadMifareKeyIntoModule), 0,
                                        Data{static_cast<uint8_t>(key)} + keyData(key))
                              .bytes());
        }
        peer.receive(*KN1UARTFrame5(static_cast<uint8_t>(KN1Command::workingMode), 0, Data{7}).bytes());
    }

    ~KN1ScriptedFixture() override {
        // Writes run on the transport's queue: none may reach the peer once
        // the fixture is gone.
        platform::testing::settle();
        transport->setResponder(nullptr);
    }

    struct Sent {
        uint8_t command;
        Data parameters;
    };
    // Every packet the driver wrote, in order.
    std::vector<Sent> sent() const {
        platform::testing::settle();
        std::vector<Sent> packets;
        for (auto bytes : transport->written()) {
            for (;;) {
                auto cut = KN1UARTFrame5::create(bytes);
                if (!cut || !*cut) {
                    break;
                }
                const auto& command = *(*cut)->pcscCommand;
                packets.push_back({command.command, command.data.value_or(Data())});
            }
        }
        return packets;
    }
    std::vector<uint8_t> sentCommands() const {
        std::vector<uint8_t> commands;
        for (const auto& packet : sent()) {
            commands.push_back(packet.command);
        }
        return commands;
    }
    size_t sentCount(KN1Command command) const {
        size_t count = 0;
        for (const auto& packet : sent()) {
            count += packet.command == static_cast<uint8_t>(command) ? 1 : 0;
        }
        return count;
    }

    // Puts the card on the module and hands its announcement to the driver.
    void present(std::shared_ptr<peers::SimulatedCard> card) {
        for (auto& chunk : peer.present(std::move(card))) {
            transport->push(std::move(chunk));
        }
        platform::testing::settle();
    }
    void announceAgain() {
        for (auto& chunk : peer.announce()) {
            transport->push(std::move(chunk));
        }
        platform::testing::settle();
    }
    // An answer packet the module sends without being asked.
    void push(uint8_t command, const Data& data) {
        transport->push(peer.packet(command, data));
        platform::testing::settle();
    }

    // Starts a job and runs the main queue until it completes.
    std::optional<TagReaderDevice::JobResult> run(TagReaderDevice::JobType job) {
        std::optional<TagReaderDevice::JobResult> outcome;
        device->start(job, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
        platform::testing::runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        platform::testing::settle();
        return outcome;
    }

    // The scans as they leave the post-scan queue.
    const std::vector<TestManager::Pair>& delivered() {
        platform::testing::settle();
        clock.advance(0.1);
        platform::testing::settle();
        return managerScope.manager->delivered;
    }

    static std::string message(const std::optional<TagReaderDevice::JobResult>& outcome) {
        return outcome && !*outcome ? (*outcome).error().message() : std::string("(no failure)");
    }

    platform::testing::ManualClockScope clock;
    TestManagerScope managerScope;
    peers::KN1ModulePeer peer;
    bool answering = true;
    // Answers a write itself when it gives an answer.
    std::function<std::optional<std::vector<Data>>(const Data&)> intercept;
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::shared_ptr<KarvoKN1Device> device = Device::make<KarvoKN1Device>("KN1-1", std::nullopt, transport);
};

}  // namespace tovo::testing
