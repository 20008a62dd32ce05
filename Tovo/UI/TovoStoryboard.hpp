#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace tovo {

// The framework's scenes by identifier ("Main Window", "Tovo.Message",
// "Device Details", the option panes): each registers a factory, and
// callers ask for a new controller by the identifier.
class TovoStoryboard {
public:
    static constexpr const char* name = "Tovo-macOS";
    using Factory = std::function<std::unique_ptr<QObject>()>;

    // A later registration under the same identifier replaces the earlier.
    static void registerScene(const std::string& identifier, Factory factory);
    static void unregisterScene(const std::string& identifier);
    static bool hasScene(const std::string& identifier);

    // A new controller of the scene; nullptr when there is none.
    static std::unique_ptr<QObject> instantiateIfPresent(const std::string& identifier);
    // A scene that is missing or of another class is a fault of the build:
    // the program stops with "<identifier> not found".
    static std::unique_ptr<QObject> instantiate(const std::string& identifier);
    template <class T>
    static std::unique_ptr<T> instantiate(const std::string& identifier) {
        auto typed = instantiateIfPresent<T>(identifier);
        if (!typed) {
            notFound(identifier);
        }
        return typed;
    }
    // nullptr when the scene is missing or not a T.
    template <class T>
    static std::unique_ptr<T> instantiateIfPresent(const std::string& identifier) {
        auto object = instantiateIfPresent(identifier);
        if (auto* typed = qobject_cast<T*>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }

    [[noreturn]] static void notFound(const std::string& identifier);
};

}  // namespace tovo
