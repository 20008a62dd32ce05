#pragma once

#include "Platform/Core/Data.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovo::peers {

// The Wi-Fi serial module on a loopback TCP port. In data mode it keeps what
// the host sends and passes on what the test sends; three escape characters
// switch it to command mode, where it answers "get e", "get mac" and "exit".
class WifiModulePeer {
public:
    struct Settings {
        // The escape character the module answers; the other gets no reply.
        char escape = '%';
        std::string firmwareLine = "Dunlin Ver 4.41 N6, 04-10-2019";
        std::string deviceId = "Dunlin0123456789ABCDEF1234";
        std::string mac = "00:06:66:aa:bb:cc";
        std::string prompt = "<4.41> ";
        // Put "ERR: " into the next command's reply.
        bool failNextCommand = false;
        // The module greets every connection it takes with "*HELLO*".
        bool greetOnConnect = false;
        // A scale behind the module: its answer to the ECR weight request
        // 05 in data mode, sent as one packet ("0012.34" CR). Absent: no
        // scale, 05 is only kept.
        std::optional<std::string> weightAnswer = std::nullopt;
    };

    explicit WifiModulePeer(Settings settings);
    WifiModulePeer() : WifiModulePeer(Settings{}) {}
    ~WifiModulePeer();
    WifiModulePeer(const WifiModulePeer&) = delete;
    WifiModulePeer& operator=(const WifiModulePeer&) = delete;

    int port() const { return port_; }
    bool inCommandMode() const { return commandMode_.load(); }
    // Everything the host sent, data and commands alike.
    platform::Data received() const;
    // Waits (bounded, real time) until the host has sent `count` bytes.
    bool waitForReceived(size_t count, double limitSeconds = 10.0) const;
    // The host's connection may be up before the module has taken it.
    bool waitForClient(double limitSeconds = 10.0) const;
    void sendToHost(const platform::Data& bytes);
    // The module's greeting, "*HELLO*".
    void greet();
    // One packet in two TCP writes, the first `at` bytes first; `between`
    // runs after the first write (a test waits there until the host has
    // taken it, so the two halves arrive apart).
    void sendSplit(const platform::Data& bytes, size_t at, const std::function<void()>& between);
    // The module drops the connection.
    void hangUp();
    // The module resets the connection (a TCP reset, not an orderly close).
    void resetConnection();

private:
    void run();
    void handle(const uint8_t* bytes, size_t length);
    void reply(const std::string& text);
    void wakeUp();

    Settings settings_;
    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<bool> commandMode_{false};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    platform::Data received_;
    std::string pending_;
    int escapes_ = 0;
    std::thread thread_;
};

} // namespace tovo::peers
