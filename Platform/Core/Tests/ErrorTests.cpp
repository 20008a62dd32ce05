/*
 * Checks that an error keeps its domain, code, message and user info, and how it turns them into
 * text. It also covers errors made from POSIX codes, use as a standard exception, and results that
 * hold either a value or an error.
 */
#include "Platform/Core/Error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(ErrorTest, CarriesDomainCodeMessageAndUserInfo) {
    const Error error("com.example", 1015, "Device not connected", {{"port", Value("/dev/ttyUSB0")}});
    EXPECT_EQ(error.domain(), "com.example");
    EXPECT_EQ(error.code(), 1015);
    EXPECT_EQ(error.message(), "Device not connected");
    EXPECT_STREQ(error.what(), "Device not connected");
    EXPECT_EQ(error.localizedDescription(), "Device not connected");
    EXPECT_EQ(error.userInfo().at("port"), Value("/dev/ttyUSB0"));
    EXPECT_EQ(error.description(), "Error Domain=com.example Code=1015 \"Device not connected\"");
}

TEST(ErrorTest, WithoutMessageDescribesDomainAndCode) {
    const Error error("com.example", 7);
    EXPECT_STREQ(error.what(), "The operation couldn\u2019t be completed. (com.example error 7.)");
}

TEST(ErrorTest, ThrownAsException) {
    try {
        throw Error::posix(ENOENT);
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "No such file or directory");
    }
}

TEST(ErrorTest, PosixErrors) {
    const Error error = Error::posix(ENODATA);
    EXPECT_EQ(error.domain(), Error::posixDomain);
    EXPECT_EQ(error.code(), ENODATA);
    EXPECT_EQ(error.message(), "No data available");
    // Nothing may come between this assignment and fromErrno(), since another library call could
    // overwrite errno.
    errno = EACCES;
    EXPECT_EQ(Error::fromErrno(), Error::posix(EACCES));
    EXPECT_NE(Error::posix(EACCES), Error::posix(EPERM));
}

TEST(ErrorTest, ResultHoldsValueOrError) {
    Result<int> ok = 5;
    // The std::unexpected wrapper selects the error side; a plain value, as above, selects the
    // value side.
    Result<int> failed = std::unexpected(Error("d", 2, "bad"));
    EXPECT_EQ(ok.value(), 5);
    // Reading error() is valid only when no value is held, so a failure must end the test here.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code(), 2);
}

} // namespace
} // namespace platform
