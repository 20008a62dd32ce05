/*
 * Lets a test check logged text: text() flushes the logger and rereads its current file on each
 * call. The destructor sets the shared logger to null and does not bring back an earlier one, so
 * two captures must not overlap.
 */
#pragma once

#include "Kx/SimpleLogger/SimpleLogger.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace carrowin::testing {

// Installs a shared logger writing into a fresh folder for the scope, so a
// test can read the lines that kxlog produced.
class KxLogCapture {
public:
    KxLogCapture() {
        char pattern[] = "/tmp/kxlog-capture-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            folder_ = pattern;
        }
        logger_ = std::make_shared<kx::SimpleLogger>(folder_);
        kx::setSharedLogger(logger_);
    }
    ~KxLogCapture() {
        // Both references to the logger are dropped before its folder is deleted. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        kx::setSharedLogger(nullptr);
        logger_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    KxLogCapture(const KxLogCapture&) = delete;
    KxLogCapture& operator=(const KxLogCapture&) = delete;

    std::string text() {
        logger_->flushCurrentFile();
        auto path = logger_->currentFilePath();
        if (!path) {
            return {};
        }
        std::ifstream in(*path);
        std::ostringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    bool contains(std::string_view needle) { return text().find(needle) != std::string::npos; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<kx::SimpleLogger> logger_;
};

} // namespace carrowin::testing
