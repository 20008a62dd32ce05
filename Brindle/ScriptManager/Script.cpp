#include "Brindle/ScriptManager/Script.hpp"

#include "Brindle/ScriptManager/ScriptManagerError.hpp"
#include "Kx/CarrowinFoundation/FileManager.hpp"
#include "Kx/CarrowinFoundation/LogDescriptions.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Integers.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brindle {

namespace {

std::string readFile(const std::filesystem::path& url) {
    // A folder or a device node in the script folder is no script; opening a
    // FIFO would even block the caller.
    std::error_code kind;
    if (!std::filesystem::is_regular_file(url, kind)) {
        throw platform::Error::posix(kind ? kind.value() : EISDIR);
    }
    std::ifstream in(url, std::ios::binary);
    if (!in) {
        throw platform::Error::posix(errno ? errno : ENOENT);
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto code = text.str();
    // The engine refuses what is not UTF-8; a file that would fail there is
    // no script at all.
    if (!platform::AppleScript::create(code)) {
        throw platform::Error(std::string(platform::Error::posixDomain), EILSEQ, "The file is not UTF-8 text.");
    }
    return code;
}

// The inode's generation, which file systems such as ext4 draw anew each
// time they hand an inode number out again; 0 where it cannot be read.
uint32_t generationOf(const std::filesystem::path& url) {
    // FS_IOC_GETVERSION, without <linux/fs.h>, which clashes with
    // <sys/mount.h>.
    constexpr unsigned long getVersion = _IOR('v', 1, long);
    // Not blocking: whatever took the file's place may be a pipe.
    const int fd = ::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int generation = 0;
    if (::ioctl(fd, getVersion, &generation) != 0) {
        generation = 0;
    }
    ::close(fd);
    return static_cast<uint32_t>(generation);
}

std::optional<Script::FileIdentity> identityOf(const std::filesystem::path& url) {
    // A file removed and made anew often gets the same inode number back,
    // and within the same clock tick the same birth time: its generation
    // tells the two apart where the file system keeps one, its birth time
    // where that is finer than the time between the two.
    struct statx info {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0) {
        return std::nullopt;
    }
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    return Script::FileIdentity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                                born ? info.stx_btime.tv_sec : 0, born ? info.stx_btime.tv_nsec : 0u,
                                generationOf(url)};
}

// Moves the finished file into place unless something already has the name.
bool renameWithoutReplacing(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without the flag: a hard link fails the same way on a
    // taken name.
    if (::link(from, to) != 0) {
        return false;
    }
    ::unlink(from);
    return true;
}

}  // namespace

Script::Script(std::string name, std::string code, bool allowExecuteWhenBrIsActive)
    : name_(std::move(name)), code_(std::move(code)), allowExecuteWhenBrIsActive_(allowExecuteWhenBrIsActive) {}

bool Script::isValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::shared_ptr<Script> Script::load(const std::filesystem::path& url) {
    auto script = std::make_shared<Script>(url.stem().string(), readFile(url), true);
    script->url_ = url;
    script->fileIdentity_ = identityOf(url);
    try {
        auto bytes = carrowin::FileManager::extendedAttribute(url, cursorPositionAttribute);
        script->cursorPosition_ = bytes.getInteger<int64_t>(0, platform::Endianness::littleEndian);
    } catch (const std::exception& e) {
        KXLOG(e.what());
    }
    try {
        auto bytes = carrowin::FileManager::extendedAttribute(url, allowExecuteAttribute);
        if (bytes.size() == 1) {
            script->allowExecuteWhenBrIsActive_ = bytes[0] == 1;
        }
    } catch (const std::exception&) {
    }
    return script;
}

void Script::setCode(std::string code) {
    code_ = std::move(code);
    appleScript_.reset();
}

void Script::setAllowExecuteWhenBrIsActive(bool allow) {
    allowExecuteWhenBrIsActive_ = allow;
    if (!url_) {
        return;
    }
    try {
        carrowin::FileManager::setExtendedAttribute(*url_, allowExecuteAttribute,
                                                    platform::Data{static_cast<uint8_t>(allow ? 1 : 0)});
    } catch (const std::exception& e) {
        KXLOG(e.what());
    }
}

void Script::saveAttributes() const {
    if (!url_ || !cursorPosition_ || *cursorPosition_ == notFound) {
        return;
    }
    try {
        carrowin::FileManager::setExtendedAttribute(
            *url_, cursorPositionAttribute, platform::dataOf<int64_t>(*cursorPosition_, platform::Endianness::littleEndian));
    } catch (const std::exception& e) {
        KXLOG(e.what());
    }
}

void Script::save() {
    if (!url_) {
        return;
    }
    writeOwnFile(*url_);
    saveAttributes();
}

void Script::writeOwnFile(const std::filesystem::path& url) {
    // Whatever took the file's place since it was loaded or last written is
    // someone else's and stays.
    const auto present = identityOf(url);
    if (present && present != fileIdentity_) {
        throw ScriptManagerError::scriptExists();
    }
    writeScriptFile(url, code_, url_, present ? ScriptFileWrite::replaceOwn : ScriptFileWrite::createNew);
    fileIdentity_ = identityOf(url);
}

void Script::rename(const std::string& newName) {
    if (!url_) {
        throw platform::Error::posix(EPERM);
    }
    if (!isValidName(newName)) {
        throw platform::Error::posix(EINVAL);
    }
    const auto newUrl = url_->parent_path() / newName;
    const auto oldUrl = *url_;
    const auto oldIdentity = fileIdentity_;
    if (newUrl == oldUrl) {
        writeOwnFile(newUrl);
    } else {
        writeScriptFile(newUrl, code_, url_, ScriptFileWrite::createNew);
        fileIdentity_ = identityOf(newUrl);
    }
    url_ = newUrl;
    name_ = newName;
    // Only the file this script came from goes; one put in its place since
    // belongs to someone else.
    if (oldUrl != newUrl && oldIdentity && identityOf(oldUrl) == oldIdentity) {
        std::error_code ignored;
        std::filesystem::remove(oldUrl, ignored);
    }
    saveAttributes();
}

void Script::compile(const std::shared_ptr<platform::DesktopActions>& actions) {
    auto made = platform::AppleScript::create(code_);
    if (!made) {
        throw ScriptManagerError::appleScriptCreatingFailed();
    }
    if (actions) {
        made->setDesktopActions(actions);
    }
    if (auto compiled = made->compile(); !compiled) {
        throwAppleScriptError(compiled.error());
    }
    appleScript_ = std::move(made);
}

void throwAppleScriptError(const platform::AppleScriptError& error) {
    platform::Value::Dictionary dictionary;
    dictionary["NSAppleScriptErrorNumber"] = platform::Value(static_cast<int64_t>(error.number));
    dictionary["NSAppleScriptErrorMessage"] = platform::Value(error.message);
    std::string range = "nil";
    if (error.range) {
        range = "{" + std::to_string(error.range->location) + ", " + std::to_string(error.range->length) + "}";
        dictionary["NSAppleScriptErrorRange"] = platform::Value(range);
    }
    const std::string message = error.message.empty() ? "AppleScript Error #" + std::to_string(error.number) : error.message;
    KXLOG("ERR #" + std::to_string(error.number) + ": " + message + ", range: " + range + "\n\t" +
          carrowin::inlineDescription(platform::Value(std::move(dictionary))));
    throw ScriptManagerError::appleScript(error.number, message, error.range);
}

void writeScriptFile(const std::filesystem::path& url, const std::string& code,
                     const std::optional<std::filesystem::path>& attributesFrom, ScriptFileWrite mode) {
    auto temporary = url.parent_path() / ("." + url.filename().string() + ".XXXXXX");
    std::string pattern = temporary.string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw platform::Error::fromErrno();
    }
    size_t written = 0;
    while (written < code.size()) {
        const auto n = ::write(fd, code.data() + written, code.size() - written);
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            throw platform::Error::posix(saved);
        }
        written += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        throw platform::Error::posix(saved);
    }
    // An atomic replacement is a new file: the flags kept in attributes would
    // silently reset unless carried over.
    if (attributesFrom && std::filesystem::exists(*attributesFrom)) {
        try {
            for (const auto& name : carrowin::FileManager::listExtendedAttributes(*attributesFrom)) {
                carrowin::FileManager::setExtendedAttribute(
                    pattern, name, carrowin::FileManager::extendedAttribute(*attributesFrom, name));
            }
        } catch (const std::exception& e) {
            KXLOG(e.what());
        }
    }
    const bool moved = mode == ScriptFileWrite::replaceOwn ? ::rename(pattern.c_str(), url.c_str()) == 0
                                                            : renameWithoutReplacing(pattern.c_str(), url.c_str());
    if (!moved) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        if (saved == EEXIST) {
            throw ScriptManagerError::scriptExists();
        }
        throw platform::Error::posix(saved);
    }
}

}  // namespace brindle
