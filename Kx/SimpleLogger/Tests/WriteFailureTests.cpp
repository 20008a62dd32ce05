/*
 * Checks what the logger does when the disk is full: it reports the failure on standard output,
 * and the lost line changes neither the file nor its counted size. FullDisk swaps the device
 * behind the logger's open descriptor, so the logger must have opened its file before one is made.
 * Writes are queued, so each failing write is flushed while the swap is still in place.
 */
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/SimpleLogger/Tests/TemporaryFolder.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2026-03-04 12:00:00 UTC.
constexpr double kNoon = 1'772'625'600.0;

// Puts /dev/full, where every write fails for want of space, in place of
// the logger's open file for as long as it lives, behind the same descriptor.
class FullDisk {
public:
    // Each entry in /proc/self/fd is a link named after a descriptor and pointing to its file, so
    // the logger's descriptor can be found without asking the logger.
    explicit FullDisk(const std::filesystem::path& file) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == file) {
                fd_ = std::stoi(entry.path().filename().string());
            }
        }
        if (fd_ < 0) {
            ADD_FAILURE() << "no descriptor open on " << file;
            return;
        }
        // The duplicate keeps the real file open, along with its write position, while dup2 puts
        // the device behind the logger's number.
        saved_ = ::dup(fd_);
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ::dup2(full, fd_);
        ::close(full);
    }
    // If no descriptor was found, saved_ is still -1 and there is nothing to put back.
    ~FullDisk() {
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
        }
    }
    // A copy would restore and close the same descriptors a second time.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    int fd_ = -1;
    int saved_ = -1;
};

class LogWriteFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    std::vector<std::string> contents() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            result.push_back(text.str());
        }
        // Directory order is unspecified, so the texts are sorted to compare reliably.
        std::sort(result.begin(), result.end());
        return result;
    }

    testing::TemporaryFolder folder_;
    platform::testing::ManualClockScope clock_{kNoon};
};

TEST_F(LogWriteFailure, FailedLineIsReportedAndDoesNotCountTowardsTheSizeLimit) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->setMaxLogFilesSize(30);
    logger->write("first\n");  // 14 + 6 bytes
    logger->flushCurrentFile();
    ASSERT_TRUE(logger->currentFilePath());
    {
        FullDisk full(*logger->currentFilePath());
        ::testing::internal::CaptureStdout();
        logger->write("0123456789\n");  // had it counted: 31 bytes, over the limit
        logger->flushCurrentFile();
        EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                    HasSubstr("[LOG] failed to write: No space left on device\n"));
    }
    // One millisecond is the finest step of a file name stamp, so a second file, if one were
    // wrongly started, could not share the first one's stamp.
    clock_.advance(0.001);
    logger->write("second\n");
    logger->flushCurrentFile();
    // The file holds 20 bytes and "second\n" adds 7, which stays within 30. Counting the lost 11
    // bytes would have started another file and given two texts here.
    EXPECT_THAT(contents(), ElementsAre("*** START *** first\nsecond\n")) << "the lost line left the file as it was";
}

TEST_F(LogWriteFailure, FileWhoseOnlyLineWasLostStaysEmptyAndIsRemoved) {
    auto logger = std::make_shared<SimpleLogger>(folder_.path());
    logger->cleanLogFolder();  // a fresh file, nothing written to it yet
    ASSERT_TRUE(logger->currentFilePath());
    {
        FullDisk full(*logger->currentFilePath());
        ::testing::internal::CaptureStdout();
        logger->write("lost\n");
        logger->flushCurrentFile();
        EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[LOG] failed to write: "));
    }
    ::testing::internal::CaptureStdout();
    // This is the last reference, so the logger is destroyed here and removes its empty file. The
    // scope above has already put the real file back behind the descriptor.
    logger.reset();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[LOG] remove isCurrentFileEmpty: "));
    EXPECT_TRUE(contents().empty());
}

}  // namespace
}  // namespace kx
