/*
 * Holds a dictionary of settings in memory and mirrors it to a property list when the domain has a
 * file. Loading happens once, in the constructor. After that a change alters values_ under mutex_,
 * raises generation_, brings the file up to date through persist() and then calls the observers
 * with neither lock held. fileMutex_ puts writers in a queue and is taken before mutex_, which is
 * held just long enough to copy the contents, so reads do not wait for the disk.
 */
#include "Platform/UserDefaults/UserDefaultsDomain.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view errorDomain = "platform.UserDefaults";

// UTC, so the text does not depend on the local time zone. Eight digits, a dash and six digits
// make 15 characters, which fit the buffer with their terminator.
std::string timeStamp() {
    const auto seconds = static_cast<std::time_t>(Clock::current()->wallNow());
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(Error::fromErrno());
    }
    // An empty file comes back as empty text: streaming nothing sets a failure flag on contents,
    // while the check below looks at in.
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(Error(std::string(errorDomain), 1, "reading failed"));
    }
    return contents.str();
}

Result<void> writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        // write() may take fewer bytes than offered, so each pass resumes after the last one
        // taken: if 4 of 10 go out, the next call offers 6 from offset 4.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(Error::fromErrno());
        }
        written += static_cast<size_t>(n);
    }
    return {};
}

} // namespace

UserDefaultsDomain::UserDefaultsDomain() = default;

UserDefaultsDomain::UserDefaultsDomain(std::filesystem::path file, Reporter reporter)
    : file_(std::move(file)), reporter_(std::move(reporter)) {
    load();
}

void UserDefaultsDomain::report(const std::string& message) const {
    if (reporter_) {
        reporter_(message);
    }
}

void UserDefaultsDomain::load() {
    std::error_code ec;
    if (!std::filesystem::exists(*file_, ec)) {
        return;
    }
    auto text = readWholeFile(*file_);
    std::string problem;
    if (!text) {
        problem = text.error().localizedDescription();
    } else {
        auto parsed = Value::fromPlistXml(*text);
        if (!parsed) {
            // The initializer runs first but the type decides the branch, so the dictionary is
            // dereferenced only when the root really is one.
            problem = parsed.error().localizedDescription();
        } else if (auto dictionary = parsed->asDictionary(); parsed->type() == Value::Type::dictionary) {
            values_ = std::move(*dictionary);
            return;
        } else {
            problem = "the file holds no dictionary";
        }
    }

    std::filesystem::path aside = *file_;
    aside += ".damaged-" + timeStamp();
    // Two files set aside within the same second would share a name, and rename() would replace
    // the earlier one; a suffix of -2, -3 and so on keeps both.
    for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
        aside = *file_;
        aside += ".damaged-" + timeStamp() + "-" + std::to_string(n);
    }
    std::filesystem::rename(*file_, aside, ec);
    if (ec) {
        // Once this is set, persist() returns it before touching the file, so the unreadable
        // contents are not overwritten.
        fileBlocked_ = Error(std::string(errorDomain), 2,
                             "The settings file " + file_->string() + " cannot be read (" + problem +
                                 ") nor moved aside (" + ec.message() + "); changes stay in memory");
        report(fileBlocked_->message());
        return;
    }
    report("The settings file " + file_->string() + " cannot be read (" + problem + "); it was kept as " +
           aside.string() + " and the settings start empty");
}

std::optional<Value> UserDefaultsDomain::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

Value::Dictionary UserDefaultsDomain::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void UserDefaultsDomain::set(std::string_view key, std::optional<Value> value) {
    // Observers are copied under the lock and called after its release, so one may read or change
    // this domain, or remove itself, without deadlocking on mutex_.
    std::vector<Observer> toNotify;
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (!value || value->isNull()) {
            if (found == values_.end()) {
                return;
            }
            values_.erase(found);
        } else if (found == values_.end()) {
            values_.emplace(std::string(key), std::move(*value));
        } else if (found->second == *value) {
            return;
        } else {
            found->second = std::move(*value);
        }
        // Removing a missing key or storing an equal value has returned by now, so neither causes
        // a file write or a notification.
        ++generation_;
        for (const auto& [token, observer] : observers_) {
            toNotify.push_back(observer);
        }
    }
    // mutex_ is already released here because persist() locks it again. A failed write does not
    // undo the change in memory, and observers still hear of it.
    if (file_) {
        (void)persist();
    }
    const std::string keyText(key);
    for (const auto& observer : toNotify) {
        observer(keyText);
    }
}

Result<void> UserDefaultsDomain::persist() {
    if (!file_) {
        return {};
    }
    std::lock_guard fileLock(fileMutex_);
    if (fileBlocked_) {
        return std::unexpected(*fileBlocked_);
    }
    Value::Dictionary contents;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // With generation_ at 7 and three writers queued, the first copies everything up to 7 and
        // records 7; the other two find 7 equal to 7 and skip the write.
        if (generation_ == writtenGeneration_) {
            // A writer that waited for the file lock finds its change already
            // written by the one before it.
            if (lastWriteError_) {
                return std::unexpected(*lastWriteError_);
            }
            return {};
        }
        contents = values_;
        generation = generation_;
    }
    auto written = writeFile(contents);
    if (!written) {
        // writtenGeneration_ stays behind, so the next persist() tries again even without a new
        // change.
        lastWriteError_ = written.error();
        report("The settings file " + file_->string() + " could not be written: " +
               written.error().localizedDescription());
        return written;
    }
    lastWriteError_.reset();
    // Records the generation that was copied, not the current one: if set() moved it from 7 to 8
    // during the write, 7 is stored and the next persist() still sees work to do.
    writtenGeneration_ = generation;
    return {};
}

// The contents go to a temporary file that replaces the real one only after it was written,
// flushed and closed without error, so a failure before the rename leaves the previous file
// intact.
Result<void> UserDefaultsDomain::writeFile(const Value::Dictionary& contents) const {
    auto xml = Value(contents).toPlistXml();
    if (!xml) {
        return std::unexpected(xml.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    if (ec) {
        return std::unexpected(Error::posix(ec.value()));
    }
    // A name beside the target keeps both in one folder, since rename() cannot cross file systems.
    std::string pattern = file_->string() + ".XXXXXX";
    // mkstemp() replaces the X characters in place, so it needs a writable buffer ending in a
    // null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return std::unexpected(Error::fromErrno());
    }
    ::fchmod(fd, 0600);
    const std::string temporary(name.data());
    auto written = writeAll(fd, *xml);
    if (written && ::fsync(fd) != 0) {
        written = std::unexpected(Error::fromErrno());
    }
    // close() runs even after an earlier failure, but its error counts only if there was none
    // before, so the first cause is the one returned.
    if (::close(fd) != 0 && written) {
        written = std::unexpected(Error::fromErrno());
    }
    if (written && ::rename(temporary.c_str(), file_->c_str()) != 0) {
        written = std::unexpected(Error::fromErrno());
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename itself becomes durable only with the folder's entry.
    const int folder = ::open(file_->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place, so a folder that cannot be opened does not
    // fail the write.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

uint64_t UserDefaultsDomain::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    // Tokens start at 1, so the 0 of an empty Observation matches no observer. The map is ordered
    // by token, which makes notification follow registration order.
    const uint64_t token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void UserDefaultsDomain::removeObserver(uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

} // namespace platform
