#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovo {
class Device;
class Transport;
}  // namespace tovo

namespace tovo::peers {

// One driver on the link it has in the field (a pseudo-terminal, a loopback
// socket, the simulated Bluetooth or accessory stacks) with the peer of its
// wire protocol behind it, for runs of bytes that never end a frame. The
// caller installs the clock and the manager's scan queue first.
class FloodRig {
public:
    virtual ~FloodRig();
    FloodRig(const FloodRig&) = delete;
    FloodRig& operator=(const FloodRig&) = delete;

    const std::string& name() const { return name_; }
    // The flood begins with these bytes (a frame's start), then 'x'.
    const platform::Data& floodStart() const { return floodStart_; }
    // The bytes of one reading as the device sends them after the flood,
    // and the text it is posted as.
    const platform::Data& reading() const { return reading_; }
    const std::string& posted() const { return posted_; }

    // Opens the link and connects the driver, its set-up answered by the
    // peer; `advance` moves the clock the connection waits on.
    virtual platform::Result<void> connect(const std::function<void(double)>& advance) = 0;
    // Sends the bytes from the device's side, running the main queue until
    // the link has taken them all; `watch` runs between the queue's steps.
    virtual void send(const platform::Data& bytes, const std::function<void()>& watch) = 0;
    virtual std::shared_ptr<Device> device() const = 0;
    std::shared_ptr<Transport> link() const;
    // Bytes the driver keeps out of the link's buffer while it waits for a
    // frame's end.
    virtual size_t ownBytes() const { return 0; }
    // Closes the link and lets everything it started finish.
    virtual void close();

protected:
    FloodRig(std::string name, platform::Data floodStart, platform::Data reading, std::string posted);
    // Runs a writer on its own thread (links whose peer writes blocking
    // into a file descriptor) while the main queue reads.
    static void sendFromThread(const std::function<void()>& write, const std::function<void()>& watch);

private:
    std::string name_;
    platform::Data floodStart_;
    platform::Data reading_;
    std::string posted_;
};

using FloodRigMaker = std::pair<std::string, std::function<std::unique_ptr<FloodRig>()>>;
// One rig for every driver the flood covers.
std::vector<FloodRigMaker> floodRigs();
// The rigs of drivers that do not yet post the reading after a flood: a
// junk byte read as a frame's length keeps the reading waiting for bytes
// that never come.
std::vector<FloodRigMaker> pendingFloodRigs();

}  // namespace tovo::peers
