/*
 * Looks up, lists, creates and deletes files and folders, reporting trouble through return values
 * and printed messages. Creating and deleting first ask isFileExists and then act on the disk.
 * File contents are written under a temporary name and appear at the final path only once
 * complete.
 */
#include "Kx/CarrowinFoundation/FileURL.hpp"

#include "Kx/CarrowinFoundation/FileManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace carrowin {

namespace {

// Must be called straight after the failing call, before anything else can change errno.
std::string errnoText() { return std::strerror(errno); }

} // namespace

std::filesystem::path FileURL::kxTemporaryDirectory() { return std::filesystem::temp_directory_path(); }

std::filesystem::path FileURL::kxLibraryDirectory() {
    return FileManager::searchPath(FileManager::SearchPathDirectory::libraryDirectory);
}

std::filesystem::path FileURL::kxDocumentDirectory() {
    return FileManager::searchPath(FileManager::SearchPathDirectory::documentDirectory);
}

std::string FileURL::text(const std::filesystem::path& url) { return "file://" + url.string(); }

std::vector<std::filesystem::path> FileURL::contentsOfDirectory(const std::filesystem::path& url) {
    std::vector<std::filesystem::path> items;
    std::error_code error;
    // The error_code forms keep both opening and stepping from throwing; either failure ends the
    // loop.
    for (std::filesystem::directory_iterator it(url, error), end; !error && it != end; it.increment(error)) {
        items.push_back(it->path());
    }
    if (error) {
        // An error midway discards the items gathered so far, so a partial list is never taken for
        // a whole one.
        return {};
    }
    return items;
}

bool FileURL::isFolder(const std::filesystem::path& url) {
    // A failed query simply counts as false.
    std::error_code ignored;
    return std::filesystem::is_directory(url, ignored);
}

bool FileURL::isFileExists(const std::filesystem::path& url) {
    std::error_code ignored;
    return std::filesystem::exists(url, ignored);
}

bool FileURL::createFolder(const std::filesystem::path& url) {
    if (isFileExists(url)) {
        std::cout << "Directory already exists at " << text(url) << std::endl;
        // Something is there, but it may be a file; only a folder counts as success.
        return isFolder(url);
    }
    std::error_code error;
    std::filesystem::create_directories(url, error);
    if (error) {
        std::cout << "Error creating directory at " << text(url) << ": " << error.message() << std::endl;
        return false;
    }
    return true;
}

bool FileURL::createFile(const std::filesystem::path& url, const platform::Data& data) {
    if (isFileExists(url)) {
        return false;
    }
    // The temporary file sits beside the target because a hard link cannot cross file systems.
    std::string pattern = url.string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp needs a terminated, writable buffer and replaces the X characters in it, so name
    // holds the real path afterwards.
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    std::string failure;
    if (fd < 0) {
        failure = errnoText();
    } else {
        ::fchmod(fd, 0644);
        size_t written = 0;
        // A write may take only part of the data: of 10 bytes, 4 written leaves the next call to
        // start at offset 4 with 6 to go. EINTR just retries. Empty data skips the loop and still
        // gives an empty file.
        while (failure.empty() && written < data.size()) {
            const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n < 0 && errno != EINTR) {
                failure = errnoText();
            } else if (n > 0) {
                written += static_cast<size_t>(n);
            }
        }
        // Flushed before linking, so the final name does not appear ahead of its contents.
        if (failure.empty() && ::fsync(fd) != 0) {
            failure = errnoText();
        }
        ::close(fd);
        // link() never replaces: an item that appeared meanwhile wins.
        if (failure.empty() && ::link(name.data(), url.c_str()) != 0) {
            failure = errnoText();
        }
        ::unlink(name.data());
    }
    // Whether or not the link succeeded, the temporary name has been unlinked by now; after
    // success the data lives on under the target name.
    if (!failure.empty()) {
        std::cout << "Error creating file at " << text(url) << ": " << failure << std::endl;
        return false;
    }
    return true;
}

bool FileURL::deleteFile(const std::filesystem::path& url) {
    if (!isFileExists(url)) {
        std::cout << "File does not exist at " << text(url) << std::endl;
        return false;
    }
    std::error_code error;
    std::filesystem::remove_all(url, error);
    if (error) {
        std::cout << "Error deleting file at " << text(url) << ": " << error.message() << std::endl;
        return false;
    }
    return true;
}

} // namespace carrowin
