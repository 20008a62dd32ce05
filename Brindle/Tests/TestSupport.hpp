/*
 * Gives the tests one shared QApplication, folders that vanish with their object, and short
 * helpers for reading and writing whole files. Tests that touch widgets or Qt events call
 * application() first; the later calls return the same object.
 */
#pragma once

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace brindle::testing {

inline QApplication& application() {
    // QApplication keeps references to argc and argv, so they are static and live as long as it
    // does. The application itself is never deleted.
    static int argc = 1;
    static char name[] = "brindle_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A fresh folder per test, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brindle-test-XXXXXX").string();
        // mkdtemp() creates the folder and replaces the X's in place, which is why the pattern is
        // a writable string.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A user script that writes each scan's data to `output`.
inline std::string writeScanScript(const std::filesystem::path& output) {
    return "on scan_received(theScan, theDevice)\n"
           "    do shell script \"printf %s \" & quoted form of (scan_data of theScan) & \" > \" & quoted form of \"" +
           output.string() + "\"\n"
           "end scan_received\n";
}

// Where screenshots of the windows go: the build folder.
inline std::filesystem::path screenshotFolder() {
    return std::filesystem::path(BRINDLE_SCREENSHOT_DIR);
}

}  // namespace brindle::testing
