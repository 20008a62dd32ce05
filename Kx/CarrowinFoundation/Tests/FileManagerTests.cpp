/*
 * Checks extended attributes, folder creation and file operations on a real temporary folder,
 * which the fixture creates for each test and removes afterwards. Failures show up in different
 * ways: the attribute calls raise a platform::Error with the POSIX code, FileManager::createFolder
 * returns nothing and logs, and the FileURL calls return false, some with a line on standard
 * output. Tests that depend on environment variables set them for their own duration and then put
 * the old state back. A parameterized test covers the list of system data folders.
 */
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/FileURL.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"
#include "Platform/Testing/EnvironmentScope.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace carrowin {
namespace {

namespace fs = std::filesystem;
using platform::Data;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/files-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "script.scpt";
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before the test body starts.
        std::ofstream(file_) << "on run\nend run\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    fs::path file_;
};

TEST_F(FilesTest, AttributeRoundTripUsesTheUserNamespaceOnDisk) {
    const Data md5 = Data::fromHex("d41d8cd98f00b204e9800998ecf8427e");
    FileManager::setExtendedAttribute(file_, "com.carrowin.md5", md5);
    EXPECT_EQ(FileManager::extendedAttribute(file_, "com.carrowin.md5"), md5);

    char raw[64];
    // Reads past the helper, straight from the system, to see the name used on disk. The 32 hex
    // digits above make 16 bytes, so the buffer has ample room.
    const ssize_t size = ::getxattr(file_.c_str(), "user.com.carrowin.md5", raw, sizeof raw);
    ASSERT_EQ(size, 16) << "stored under the user. prefix";

    // The zero in the middle shows that the value is handled by length and not as a C string. It
    // is also shorter than the first value, so leftover bytes would be noticed.
    FileManager::setExtendedAttribute(file_, "com.carrowin.md5", Data{1, 0, 2});
    EXPECT_EQ(FileManager::extendedAttribute(file_, "com.carrowin.md5"), (Data{1, 0, 2})) << "replaced";

    // An empty value can be stored and read back, unlike a missing attribute, which raises an
    // error.
    FileManager::setExtendedAttribute(file_, "empty", Data());
    EXPECT_TRUE(FileManager::extendedAttribute(file_, "empty").empty());
}

TEST_F(FilesTest, MissingAttributeRaisesPosixError) {
    try {
        (void)FileManager::extendedAttribute(file_, "com.carrowin.md5");
        // FAIL returns from the test and throws nothing, so the handler below sees only what the
        // call itself raised.
        FAIL() << "no error raised";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::Error::posixDomain);
        // ENODATA means that the file is there but the attribute is not; a missing file gives
        // ENOENT, as the next test shows.
        EXPECT_EQ(error.code(), ENODATA);
        EXPECT_EQ(error.localizedDescription(), std::strerror(ENODATA));
        ASSERT_NE(error.userInfo().find("NSLocalizedDescriptionKey"), error.userInfo().end());
    }
}

TEST_F(FilesTest, MissingFileRaisesNoSuchFile) {
    // Each number selects one attribute call, so all four go through the same check. ADD_FAILURE
    // doesn't leave the test, so the remaining calls are still tried.
    for (auto operation : {0, 1, 2, 3}) {
        try {
            const fs::path missing = folder_ / "missing";
            switch (operation) {
            case 0: (void)FileManager::extendedAttribute(missing, "k"); break;
            case 1: FileManager::setExtendedAttribute(missing, "k", Data{1}); break;
            case 2: FileManager::removeExtendedAttribute(missing, "k"); break;
            case 3: (void)FileManager::listExtendedAttributes(missing); break;
            }
            ADD_FAILURE() << "operation " << operation << " raised nothing";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.code(), ENOENT) << operation;
        }
    }
}

TEST_F(FilesTest, ListAndRemoveAttributes) {
    EXPECT_TRUE(FileManager::listExtendedAttributes(file_).empty());
    FileManager::setExtendedAttribute(file_, "com.carrowin.md5", Data{1});
    FileManager::setExtendedAttribute(file_, "com.carrowin.cursor", Data{2});
    auto names = FileManager::listExtendedAttributes(file_);
    // Sorted because the order of the listing is not part of what is checked. The names come back
    // without the "user." prefix they carry on disk.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"com.carrowin.cursor", "com.carrowin.md5"}));

    FileManager::removeExtendedAttribute(file_, "com.carrowin.md5");
    EXPECT_EQ(FileManager::listExtendedAttributes(file_), std::vector<std::string>{"com.carrowin.cursor"});
    // Removing an attribute twice is an error, not a silent success.
    EXPECT_THROW(FileManager::removeExtendedAttribute(file_, "com.carrowin.md5"), platform::Error);
}

TEST_F(FilesTest, CreateFolderBuildsThePathAndAppendsTheFile) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copied before setenv changes the variable, which may invalidate the pointer. Afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    auto path = FileManager::createFolder(FileManager::SearchPathDirectory::cachesDirectory,
                                          std::vector<std::string>{"Brindle", "Sounds"}, "click.wav");
    // The file name is only appended to the result; what must exist afterwards are the folders
    // leading to it.
    EXPECT_EQ(path, (folder_ / "Brindle" / "Sounds" / "click.wav").string());
    EXPECT_TRUE(fs::is_directory(folder_ / "Brindle" / "Sounds"));

    // With neither subfolders nor a file name, the result is the base folder itself, which already
    // exists here.
    EXPECT_EQ(FileManager::createFolder(FileManager::SearchPathDirectory::cachesDirectory, std::nullopt, std::nullopt),
              folder_.string())
        << "an existing folder is no failure";
    if (saved) {
        setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_CACHE_HOME");
    }
}

TEST_F(FilesTest, FolderThatCannotBeCreatedIsAbsentAndLogged) {
    testing::KxLogCapture log;
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string savedValue = saved ? saved : "";
    // A file stands where the folder would go.
    setenv("XDG_CACHE_HOME", file_.c_str(), 1);
    // The cache folder is the path of a regular file, so "Sounds" can't be created below it. The
    // result is empty, and the reason goes to the log.
    auto path = FileManager::createFolder(FileManager::SearchPathDirectory::cachesDirectory,
                                          std::vector<std::string>{"Sounds"}, std::nullopt);
    EXPECT_EQ(path, std::nullopt);
    EXPECT_TRUE(log.contains("PATH exception = ")) << log.text();
    if (saved) {
        setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_CACHE_HOME");
    }
}

TEST_F(FilesTest, UrlFolderAndFileOperations) {
    const fs::path sub = folder_ / "a" / "b";
    EXPECT_TRUE(FileURL::createFolder(sub));
    EXPECT_TRUE(FileURL::isFolder(sub));
    ::testing::internal::CaptureStdout();
    // Creating a folder that exists counts as success and merely prints a message.
    EXPECT_TRUE(FileURL::createFolder(sub));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Directory already exists at " + FileURL::text(sub) + "\n");

    const fs::path data = sub / "data.bin";
    EXPECT_TRUE(FileURL::createFile(data, Data{1, 2, 3}));
    EXPECT_FALSE(FileURL::createFile(data, Data{9})) << "an existing file stays";
    std::ifstream in(data, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), std::string("\x01\x02\x03", 3));
    EXPECT_FALSE(FileURL::isFolder(data));
    EXPECT_TRUE(FileURL::isFileExists(data));
    // Comparing the whole listing, and not just looking for data.bin, would also reveal a stray
    // extra file.
    EXPECT_EQ(FileURL::contentsOfDirectory(sub), std::vector<fs::path>{data}) << "no temporary file left behind";
    EXPECT_TRUE(FileURL::contentsOfDirectory(folder_ / "missing").empty());

    // Deletes the folder with everything in it, so sub is gone too, and deleting it below returns
    // false with a message.
    EXPECT_TRUE(FileURL::deleteFile(folder_ / "a"));
    EXPECT_FALSE(FileURL::isFileExists(sub));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(FileURL::deleteFile(sub));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File does not exist at " + FileURL::text(sub) + "\n");
}

TEST_F(FilesTest, UrlCreateFolderReportsFailure) {
    ::testing::internal::CaptureStdout();
    // The parent is a regular file, so the system refuses the folder. Only the start of the
    // message is compared, which leaves the rest of its wording open.
    EXPECT_FALSE(FileURL::createFolder(file_ / "sub"));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error creating directory at "), std::string::npos);
}

struct DataFoldersCase {
    // Becomes part of the test's name, for which GoogleTest requires a unique text of letters and
    // digits.
    std::string name;
    // No value means that the variable is not set, as distinct from set but empty; both cases
    // expect the standard folders.
    std::optional<std::string> variable;
    std::vector<fs::path> expected;
};

class SystemDataFoldersTest : public ::testing::TestWithParam<DataFoldersCase> {};

TEST_P(SystemDataFoldersTest, FollowTheVariableElseTheStandardFolders) {
    platform::testing::EnvironmentScope scope("XDG_DATA_DIRS", GetParam().variable);
    EXPECT_EQ(FileManager::systemDataFolders(), GetParam().expected);
}

// Entries keep the order of the variable. In "::share:/a" the parts are two empty ones, the
// relative "share" and "/a", and only the absolute one is kept.
INSTANTIATE_TEST_SUITE_P(
    Variable, SystemDataFoldersTest,
    ::testing::Values(DataFoldersCase{"Unset", std::nullopt, {"/usr/local/share", "/usr/share"}},
                      DataFoldersCase{"Empty", "", {"/usr/local/share", "/usr/share"}},
                      DataFoldersCase{"InItsOrder", "/opt/share:/usr/share", {"/opt/share", "/usr/share"}},
                      DataFoldersCase{"WithoutEmptyOrRelativeEntries", "::share:/a", {"/a"}}),
    [](const ::testing::TestParamInfo<DataFoldersCase>& info) { return info.param.name; });

} // namespace
} // namespace carrowin
