#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Core/Value.hpp"
#include "Platform/UserDefaults/CheckedConversion.hpp"
#include "Platform/UserDefaults/RawRepresentable.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UserDefaultsDomain;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The settings store. Each persistent store is one domain kept as an XML
// property list <folder>/<domain>.plist; stores opened on the same file share
// their contents, so two writers in one process never lose each other's
// change. Volatile stores live in memory only. Safe to use from any thread.
class UserDefaults : public std::enable_shared_from_this<UserDefaults> {
public:
    static constexpr std::string_view applicationName = "Brindle";

    // Observers run on the writing thread after the change, once per change
    // that altered what the store holds.
    class Observation {
    public:
        Observation() = default;
        Observation(std::shared_ptr<UserDefaultsDomain> domain, uint64_t token);
        ~Observation();
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        void cancel();

    private:
        std::weak_ptr<UserDefaultsDomain> domain_;
        uint64_t token_ = 0;
    };

    // $XDG_CONFIG_HOME/Brindle, or ~/.config/Brindle.
    static std::filesystem::path defaultFolder();

    // The process's store: the domain named after the application in
    // defaultFolder(), unless replaced.
    static std::shared_ptr<UserDefaults> standard();
    static void setStandard(std::shared_ptr<UserDefaults> store);

    static std::shared_ptr<UserDefaults> persistent(std::string_view domain,
                                                    const std::filesystem::path& folder = defaultFolder());
    static std::shared_ptr<UserDefaults> makeVolatile();

    // Problems with settings files (a damaged file kept aside, a failed
    // write) go here; without a reporter they go to the shared logger, or
    // to standard error while there is none.
    static void setReporter(std::function<void(const std::string&)> reporter);

    // The file behind the store; absent for a volatile one.
    std::optional<std::filesystem::path> file() const;

    // Raw access.
    std::optional<Value> object(std::string_view key) const;
    // Absent (or a null value) removes the key.
    void set(std::string_view key, std::optional<Value> value);
    void removeObject(std::string_view key);
    // Text; a stored number reads as its decimal text.
    std::optional<std::string> string(std::string_view key) const;
    // Only a stored byte buffer.
    std::optional<Data> data(std::string_view key) const;
    Value::Dictionary dictionaryRepresentation() const;

    // Typed reads by the checked conversion: a missing key or a mismatch
    // gives the default. For an optional T a missing key reads as absent and
    // only a mismatch gives the default.
    template <class T>
    T value(std::string_view key, T defaultValue) const;

    template <RawRepresentableType T>
    T enumValue(std::string_view key, T defaultValue) const {
        return enumOptionalValue<T>(key, defaultValue).value_or(defaultValue);
    }
    template <RawRepresentableType T>
    std::optional<T> enumOptionalValue(std::string_view key, std::optional<T> defaultValue) const;

    std::optional<float> floatValue(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;

    // Waits until the file holds every change made so far; the error of the
    // failed write otherwise.
    Result<void> synchronize();

    Observation observe(std::function<void(const std::string& key)> observer);

private:
    explicit UserDefaults(std::shared_ptr<UserDefaultsDomain> domain);

    std::shared_ptr<UserDefaultsDomain> domain_;
};

template <class T>
T UserDefaults::value(std::string_view key, T defaultValue) const {
    auto stored = object(key);
    if constexpr (IsOptional<T>::value) {
        if (!stored) {
            return std::nullopt;
        }
        auto converted = checkedConvert<typename T::value_type>(*stored);
        return converted ? T(std::move(*converted)) : defaultValue;
    } else {
        if (!stored) {
            return defaultValue;
        }
        auto converted = checkedConvert<T>(*stored);
        return converted ? std::move(*converted) : defaultValue;
    }
}

template <RawRepresentableType T>
std::optional<T> UserDefaults::enumOptionalValue(std::string_view key, std::optional<T> defaultValue) const {
    using Raw = typename RawRepresentable<T>::RawValue;
    auto stored = object(key);
    if (!stored) {
        return defaultValue;
    }
    auto raw = checkedConvert<Raw>(*stored);
    if (!raw) {
        return defaultValue;
    }
    auto made = RawRepresentable<T>::fromRawValue(*raw);
    return made ? made : defaultValue;
}

} // namespace platform
