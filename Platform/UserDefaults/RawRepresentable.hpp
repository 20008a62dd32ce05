#pragma once

#include <concepts>
#include <optional>

namespace platform {

// An enumeration kept in the store as its raw value. Specialise for each:
//
//   template <> struct platform::RawRepresentable<Mode> {
//       using RawValue = int64_t;           // or std::string
//       static std::optional<Mode> fromRawValue(const RawValue&);  // absent: no such case
//       static RawValue rawValue(Mode);
//   };
template <class T>
struct RawRepresentable;

template <class T>
concept RawRepresentableType = requires(const typename RawRepresentable<T>::RawValue& raw, T value) {
    { RawRepresentable<T>::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
    { RawRepresentable<T>::rawValue(value) } -> std::convertible_to<typename RawRepresentable<T>::RawValue>;
};

} // namespace platform
