/*
 * Implements the front of the settings store; the contents live in a `UserDefaultsDomain` that
 * reads, writes and observers are passed on to. `persistent()` finds the domain by file path in a
 * registry, so stores of one file share a domain for as long as one of them lives, while
 * `makeVolatile()` creates a domain that is not registered. `standard()` caches one persistent
 * store for the process. Messages from persistent domains go through `report()` to the installed
 * reporter, else the log sink, else standard error.
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/UserDefaults/UserDefaultsDomain.hpp"

#include "Platform/Core/LogSink.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// Guards `openDomains` and `standardStore`. It is not recursive, so code that holds it must not
// call `persistent()` or `standard()`.
std::mutex registryMutex;
// Weak pointers, so the registry does not keep a domain alive. An expired entry stays in the map
// and is filled again when the file is next opened.
std::map<std::filesystem::path, std::weak_ptr<UserDefaultsDomain>> openDomains;
std::shared_ptr<UserDefaults> standardStore;
std::mutex reporterMutex;
std::function<void(const std::string&)> installedReporter;

void report(const std::string& message) {
    // The reporter is copied and called outside `reporterMutex`, so it may itself call
    // `setReporter`. A report made while `persistent()` loads a file still runs under
    // `registryMutex`, so a reporter must not open a store.
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard lock(reporterMutex);
        reporter = installedReporter;
    }
    if (reporter) {
        reporter(message);
    } else if (hasLogSink()) {
        platformLog(message, __FILE__, "UserDefaults", __LINE__);
    } else {
        // Before a logger is installed the report would be lost.
        std::cerr << message << std::endl;
    }
}

std::string decimalText(double number) {
    char text[64];
    // Without a precision, `to_chars` writes the shortest text that reads back as the same double,
    // whatever the locale: 2.5 gives "2.5". That always fits in 64 characters, so the error code
    // is not looked at.
    auto result = std::to_chars(text, text + sizeof text, number);
    return std::string(text, result.ptr);
}

} // namespace

UserDefaults::Observation::Observation(std::shared_ptr<UserDefaultsDomain> domain, uint64_t token)
    : domain_(domain), token_(token) {}

UserDefaults::Observation::~Observation() { cancel(); }

// Setting the source's token to 0 makes its later `cancel()` do nothing, so the observer is
// removed once, by the new owner.
UserDefaults::Observation::Observation(Observation&& other) noexcept
    : domain_(std::move(other.domain_)), token_(std::exchange(other.token_, 0)) {}

UserDefaults::Observation& UserDefaults::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // The old observer must be removed before its token is overwritten, or nothing could
        // cancel it any more.
        cancel();
        domain_ = std::move(other.domain_);
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

void UserDefaults::Observation::cancel() {
    // The domain is held weakly, so an observation may outlive it; then there is nothing to
    // remove. Clearing both members afterwards makes a second call harmless.
    if (auto domain = domain_.lock(); domain && token_ != 0) {
        domain->removeObserver(token_);
    }
    token_ = 0;
    domain_.reset();
}

std::filesystem::path UserDefaults::defaultFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // Only an absolute path counts. An unset, empty or relative value leads to `.config` under
    // `HOME`, or to "/.config" when `HOME` is unset too.
    if (configHome != nullptr && *configHome == '/') {
        base = configHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/") / ".config";
    }
    return base / applicationName;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    {
        std::lock_guard lock(registryMutex);
        if (standardStore) {
            return standardStore;
        }
    }
    // The lock was released above because `persistent()` takes the same mutex. Two threads can
    // both get here; the second check lets the first one's store win, and both return it.
    auto store = persistent(applicationName);
    std::lock_guard lock(registryMutex);
    if (!standardStore) {
        standardStore = store;
    }
    return standardStore;
}

// Passing null makes the next `standard()` open the persistent store again. Callers that already
// hold the old store keep it.
void UserDefaults::setStandard(std::shared_ptr<UserDefaults> store) {
    std::lock_guard lock(registryMutex);
    standardStore = std::move(store);
}

void UserDefaults::setReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard lock(reporterMutex);
    installedReporter = std::move(reporter);
}

std::shared_ptr<UserDefaults> UserDefaults::persistent(std::string_view domain, const std::filesystem::path& folder) {
    // Normalising is purely lexical: "a/./b" and "a/b" give one key, but symbolic links are not
    // followed.
    const std::filesystem::path file =
        std::filesystem::absolute(folder).lexically_normal() / (std::string(domain) + ".plist");
    // Held while loading, so that a second opener of the same file waits for
    // the first instead of loading it again.
    std::lock_guard lock(registryMutex);
    // For a new path, `operator[]` adds an empty weak pointer, whose `lock()` gives null just as
    // an expired one does.
    auto domainOfFile = openDomains[file].lock();
    if (!domainOfFile) {
        domainOfFile = std::make_shared<UserDefaultsDomain>(file, report);
        openDomains[file] = domainOfFile;
    }
    return std::shared_ptr<UserDefaults>(new UserDefaults(domainOfFile));
}

std::shared_ptr<UserDefaults> UserDefaults::makeVolatile() {
    return std::shared_ptr<UserDefaults>(new UserDefaults(std::make_shared<UserDefaultsDomain>()));
}

UserDefaults::UserDefaults(std::shared_ptr<UserDefaultsDomain> domain) : domain_(std::move(domain)) {}

std::optional<std::filesystem::path> UserDefaults::file() const { return domain_->file(); }

std::optional<Value> UserDefaults::object(std::string_view key) const { return domain_->object(key); }

void UserDefaults::set(std::string_view key, std::optional<Value> value) { domain_->set(key, std::move(value)); }

void UserDefaults::removeObject(std::string_view key) { domain_->set(key, std::nullopt); }

// Unlike `checkedConvert<std::string>`, this also turns numbers and booleans into text: true gives
// "1" and 12 gives "12". Dates, data and collections stay absent.
std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto stored = object(key);
    if (!stored) {
        return std::nullopt;
    }
    switch (stored->type()) {
    case Value::Type::string:
        return stored->asString();
    case Value::Type::boolean:
        return std::string(*stored->asBool() ? "1" : "0");
    case Value::Type::integer:
        return std::to_string(*stored->asInt());
    case Value::Type::real:
        return decimalText(*stored->asDouble());
    default:
        return std::nullopt;
    }
}

std::optional<Data> UserDefaults::data(std::string_view key) const {
    auto stored = object(key);
    // A missing key and a value of another kind both come back as absent; a caller that must tell
    // them apart has to use `object()`.
    return stored ? checkedConvert<Data>(*stored) : std::nullopt;
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const { return domain_->snapshot(); }

std::optional<float> UserDefaults::floatValue(std::string_view key) const {
    auto stored = object(key);
    return stored ? checkedConvert<float>(*stored) : std::nullopt;
}

std::optional<Date> UserDefaults::date(std::string_view key) const {
    auto stored = object(key);
    return stored ? checkedConvert<Date>(*stored) : std::nullopt;
}

Result<void> UserDefaults::synchronize() { return domain_->persist(); }

UserDefaults::Observation UserDefaults::observe(std::function<void(const std::string& key)> observer) {
    // The caller must keep the returned object, since its destructor cancels the observer;
    // ignoring the result ends the observation at once.
    return Observation(domain_, domain_->addObserver(std::move(observer)));
}

} // namespace platform
