/*
 * Feeds what arrives in stream mode to the module's receive and hands back its answers.
 */
#include "Tovo/Peers/KN1/KN1BlePeer.hpp"

namespace tovo::peers {

KN1BlePeer::KN1BlePeer(const std::shared_ptr<platform::SimulatedBleWorld>& world, Layout layout)
    : QemConnModulePeer(world, std::move(layout)) {
    setStreamHandler([this](const platform::Data& bytes) { return module.receive(bytes); });
}

}  // namespace tovo::peers
