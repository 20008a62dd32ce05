/*
 * Joins the module to the Bluetooth LE peer: the stream handler passes host bytes to module.hear()
 * and hands its chunks back.
 */
#include "Tovo/Peers/X7713/X7713BlePeer.hpp"

namespace tovo::peers {

X7713BlePeer::X7713BlePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, std::vector<std::string> tags,
                           uint8_t power, Layout layout)
    : QemConnModulePeer(world, std::move(layout)), module(std::move(tags), power) {
    setStreamHandler([this](const platform::Data& bytes) { return module.hear(bytes); });
}

}  // namespace tovo::peers
