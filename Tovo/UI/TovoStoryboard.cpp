/*
 * Keeps one process-wide table of factories by identifier, guarded by one mutex, and makes a new
 * object from it on request. A scene must be registered before it is asked for: instantiate ends
 * the program when the scene is missing or makes nothing, while instantiateIfPresent gives null.
 */
#include "Tovo/UI/TovoStoryboard.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tovo {

namespace tovo_storyboard_detail {
namespace {

std::mutex scenesMutex;

// The map is built on first use, so a registration that runs during static initialisation finds it
// ready. Callers hold scenesMutex for as long as they use the reference.
std::map<std::string, TovoStoryboard::Factory>& scenes() {
    static std::map<std::string, TovoStoryboard::Factory> registered;
    return registered;
}

}  // namespace
}  // namespace tovo_storyboard_detail

void TovoStoryboard::registerScene(const std::string& identifier, Factory factory) {
    std::lock_guard lock(tovo_storyboard_detail::scenesMutex);
    tovo_storyboard_detail::scenes()[identifier] = std::move(factory);
}

void TovoStoryboard::unregisterScene(const std::string& identifier) {
    std::lock_guard lock(tovo_storyboard_detail::scenesMutex);
    tovo_storyboard_detail::scenes().erase(identifier);
}

bool TovoStoryboard::hasScene(const std::string& identifier) {
    std::lock_guard lock(tovo_storyboard_detail::scenesMutex);
    return tovo_storyboard_detail::scenes().contains(identifier);
}

std::unique_ptr<QObject> TovoStoryboard::instantiateIfPresent(const std::string& identifier) {
    Factory factory;
    {
        std::lock_guard lock(tovo_storyboard_detail::scenesMutex);
        auto it = tovo_storyboard_detail::scenes().find(identifier);
        if (it == tovo_storyboard_detail::scenes().end()) {
            return nullptr;
        }
        // Copied, so a scene that is replaced or unregistered meanwhile does not take the factory
        // away while it runs.
        factory = it->second;
    }
    // Made outside the lock: a scene may instantiate others.
    return factory ? factory() : nullptr;
}

std::unique_ptr<QObject> TovoStoryboard::instantiate(const std::string& identifier) {
    auto object = instantiateIfPresent(identifier);
    if (!object) {
        notFound(identifier);
    }
    return object;
}

void TovoStoryboard::notFound(const std::string& identifier) {
    std::fprintf(stderr, "%s not found\n", identifier.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tovo
