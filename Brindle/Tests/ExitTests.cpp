#include "Brindle/AppDelegate.hpp"
#include "Brindle/Tests/FakeDeviceList.hpp"
#include "Brindle/Tests/TestApplication.hpp"
#include "Brindle/Tests/TestSupport.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/EnvironmentScope.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

using namespace brindle::testing;

// The application as main() runs it, with its logger installed as the shared
// one, quit and then ended by exit(): the manager (a process-wide shared
// instance in the application) and the logger it keeps go with the static
// objects, after the main thread's dispatch state. A fault on that road shows
// as a sanitizer report and a failed exit in the child process.
void runApplicationThenExit(const std::filesystem::path& folder) {
    application();
    auto defaults = platform::UserDefaults::makeVolatile();
    platform::UserDefaults::setStandard(defaults);
    defaults->set(brindle::AppDelegate::firstLaunchKey, platform::Value(false));
    static std::shared_ptr<tovo::CarrowinDeviceManager> sharedManager;
    sharedManager = makeManager(defaults, std::make_shared<FakeDeviceList>());
    TestApplication app(sharedManager, defaults, folder);
    app.application->launch();
    if (!kx::sharedLogger() || !sharedManager->logger()) {
        std::exit(2);
    }
    app.application->willTerminate();
    kx::kxlog("last line before exit");
    // The main thread has run blocks, as the event loop does, so its
    // dispatch state holds memory when it goes.
    platform::DispatchQueue::main()->async([] {});
    platform::testing::drainMainQueue();
    std::exit(0);
}

TEST(ApplicationExit, QuitWithTheLoggerInstalledEndsWithoutAFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test from its start again; the folder
    // comes to it from this process through the environment.
    const char* inherited = std::getenv("BRINDLE_EXIT_TEST_FOLDER");
    std::optional<TemporaryFolder> temporary;
    if (!inherited) {
        temporary.emplace();
    }
    const std::filesystem::path folder = inherited ? std::filesystem::path(inherited) : temporary->path();
    {
        platform::testing::EnvironmentScope handedOn("BRINDLE_EXIT_TEST_FOLDER", folder.string());
        EXPECT_EXIT(runApplicationThenExit(folder), ::testing::ExitedWithCode(0), "");
    }

    // The logger closed at exit still wrote what it was handed.
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "Logs")) {
        text += readFile(entry.path());
    }
    EXPECT_NE(text.find("last line before exit"), std::string::npos);
}

}  // namespace
