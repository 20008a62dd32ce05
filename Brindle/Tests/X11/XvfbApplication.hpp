#pragma once

#include "Platform/Testing/XvfbServer.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace brindle::testing {

// A private Xvfb display and a Qt application on it, for one test suite:
// started in SetUpTestSuite(), ended in TearDownTestSuite(). Without Xvfb
// there is no application and the suite's tests skip.
class XvfbApplication {
public:
    // `prepare` runs on the new display before Qt connects to it.
    static void start(const std::string& screen = "1024x768x24",
                      const std::function<void(const std::string& display)>& prepare = {}) {
        server = std::make_unique<platform::testing::XvfbServer>(screen);
        if (!server->isRunning()) {
            return;
        }
        if (prepare) {
            prepare(server->display());
        }
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "brindle_x11_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    static void stop() {
        // Qt leaves before its server goes.
        app.reset();
        server.reset();
    }
    static bool isRunning() { return app != nullptr; }

    static inline std::unique_ptr<platform::testing::XvfbServer> server;
    static inline std::unique_ptr<QApplication> app;
};

// Qt events are processed until the predicate holds; false after a bound
// of real time (the X server answers asynchronously).
inline bool processEventsUntil(const std::function<bool()>& predicate, double limitSeconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A suite whose tests run on the private display; they skip without one.
template <class Base = ::testing::Test>
class XvfbSuite : public Base {
protected:
    static void SetUpTestSuite() { XvfbApplication::start(); }
    static void TearDownTestSuite() { XvfbApplication::stop(); }
    void SetUp() override {
        if (!XvfbApplication::isRunning()) {
            GTEST_SKIP() << "Xvfb is not available";
        }
    }
};

}  // namespace brindle::testing
