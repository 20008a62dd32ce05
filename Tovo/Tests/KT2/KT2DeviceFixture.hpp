#pragma once

#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Peers/KT2/KT2ReaderPeer.hpp"
#include "Tovo/Peers/Scripted/ScriptedTransport.hpp"
#include "Tovo/Sources/Devices/KarvoKT2Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"
#include "Tovo/Tests/TestManager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovo::testing {

// A KT2 driver on a scripted transport whose answers come from the KT2 peer
// (or from the test), for the job and dispatch steps.
class KT2ScriptedFixture : public ::testing::Test {
protected:
    KT2ScriptedFixture() {
        platform::Keychain::setShared(keychain);
        managerScope.manager->applyDefaults = false;
        // Connected as after the set-up, whose own steps are tested over a
        // pseudo-terminal.
        device->setState(ConnectionState::connected);
        transport->setResponder([this](const platform::Data& written) {
            return answering ? peer.receive(written) : std::vector<platform::Data>{};
        });
    }
    ~KT2ScriptedFixture() override { platform::Keychain::setShared(nullptr); }

    // The sequence numbers of every frame the driver wrote.
    std::vector<int> sentCodes() const {
        platform::testing::settle();
        std::vector<int> codes;
        for (auto bytes : transport->written()) {
            while (true) {
                auto cut = kt2::UARTFrame::create(bytes);
                if (!cut || !*cut) {
                    break;
                }
                codes.push_back((*cut)->pcsc.seq);
            }
        }
        return codes;
    }

    void markConnected() { device->setState(ConnectionState::connected); }

    // Starts a job and runs the main queue until it completes.
    std::optional<TagReaderDevice::JobResult> run(TagReaderDevice::JobType job) {
        std::optional<TagReaderDevice::JobResult> outcome;
        device->start(job, [&](TagReaderDevice::JobResult result) { outcome = std::move(result); });
        platform::testing::runMainQueueUntil([&] { return outcome.has_value(); }, 2.0);
        return outcome;
    }

    // The reader sends one data-block answer for the command `seq`, once
    // what the driver sent has gone out.
    void answer(int seq, const platform::Data& instruction) {
        platform::testing::settle();
        transport->push(kt2::UARTFrame(kt2::PCSCCommand(kt2::Message::dataBlock, seq, instruction)).bytes());
        platform::testing::settle();
    }

    platform::testing::ManualClockScope clock;
    TestManagerScope managerScope;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    peers::KT2ReaderPeer peer{kt2::KT2SecureSession::masterKey(*keychain)};
    bool answering = true;
    std::shared_ptr<peers::ScriptedTransport> transport = peers::ScriptedTransport::create();
    std::shared_ptr<KarvoKT2Device> device = Device::make<KarvoKT2Device>("KT2-1", std::nullopt, transport);
};

}  // namespace tovo::testing
