/*
 * Stores pairs of numbers and encrypted text in a user-defaults store. Points and sizes share one
 * path: the setters turn them into a pair for setPair(), which writes two whole numbers under
 * suffixed keys, and the getters read both back through wholeNumber(). Encrypted text is padded
 * before encryption, and the padding is cut off again after decryption. The store is passed to
 * each call and no state is kept between calls.
 */
#include "Kx/CarrowinFoundation/UserDefaultsAccess.hpp"

#include "Kx/CarrowinFoundation/AES128.hpp"

#include <cmath>

namespace carrowin {

namespace {

constexpr size_t cipherBlockSize = 16;

} // namespace

// Absent for a missing key and for a stored value that is not a number, which lets point() and
// size() treat both cases alike.
std::optional<int64_t> UserDefaultsAccess::wholeNumber(const platform::UserDefaults& store, const std::string& key) {
    auto stored = store.object(key);
    if (!stored || !stored->isNumber()) {
        return std::nullopt;
    }
    return stored->asInt();
}

bool UserDefaultsAccess::setPair(platform::UserDefaults& store, std::optional<std::pair<double, double>> pair,
                                 const std::string& firstKey, const std::string& secondKey) {
    if (!pair) {
        store.removeObject(firstKey);
        store.removeObject(secondKey);
        return true;
    }
    // Checked before anything is written, so that no first value is ever
    // left without its partner.
    const auto storable = [](double coordinate) {
        // The upper bound is exclusive because 2^63 itself does not fit in int64_t, while -2^63
        // does. Casting a double outside this range, or a NaN, would be undefined behaviour.
        return std::isfinite(coordinate) && std::trunc(coordinate) >= -0x1p63 && std::trunc(coordinate) < 0x1p63;
    };
    if (!storable(pair->first) || !storable(pair->second)) {
        return false;
    }
    // Cutting toward zero turns 2.7 into 2 and -2.7 into -2, so fractions do not survive a round
    // trip.
    store.set(firstKey, platform::Value(static_cast<int64_t>(std::trunc(pair->first))));
    store.set(secondKey, platform::Value(static_cast<int64_t>(std::trunc(pair->second))));
    return true;
}

std::optional<UserDefaultsAccess::Point> UserDefaultsAccess::point(const platform::UserDefaults& store,
                                                                   std::string_view key) {
    auto x = wholeNumber(store, std::string(key) + "X");
    auto y = wholeNumber(store, std::string(key) + "Y");
    if (!x || !y) {
        return std::nullopt;
    }
    return Point{static_cast<double>(*x), static_cast<double>(*y)};
}

// The suffixes must match those read in point(): the key "origin" is kept as "originX" and
// "originY". An absent point stays an absent pair, which setPair() takes as a removal.
bool UserDefaultsAccess::setPoint(platform::UserDefaults& store, std::optional<Point> point, std::string_view key) {
    std::optional<std::pair<double, double>> pair;
    if (point) {
        pair.emplace(point->x, point->y);
    }
    return setPair(store, pair, std::string(key) + "X", std::string(key) + "Y");
}

std::optional<UserDefaultsAccess::Size> UserDefaultsAccess::size(const platform::UserDefaults& store,
                                                                 std::string_view key) {
    auto width = wholeNumber(store, std::string(key) + "Width");
    auto height = wholeNumber(store, std::string(key) + "Height");
    if (!width || !height) {
        return std::nullopt;
    }
    return Size{static_cast<double>(*width), static_cast<double>(*height)};
}

bool UserDefaultsAccess::setSize(platform::UserDefaults& store, std::optional<Size> size, std::string_view key) {
    std::optional<std::pair<double, double>> pair;
    if (size) {
        pair.emplace(size->width, size->height);
    }
    return setPair(store, pair, std::string(key) + "Width", std::string(key) + "Height");
}

std::optional<std::string> UserDefaultsAccess::encryptedString(const platform::UserDefaults& store,
                                                               std::string_view key, const platform::Data& passKey) {
    auto stored = store.data(key);
    if (!stored) {
        return std::nullopt;
    }
    auto plaintext = AES128::decrypt(*stored, passKey);
    if (!plaintext) {
        return std::nullopt;
    }
    platform::Data text = *plaintext;
    // Finds the first zero byte, where the padding begins. Text that filled its last block has no
    // padding, so the loop finds nothing and the whole plaintext is kept.
    for (size_t i = 0; i < plaintext->size(); ++i) {
        if ((*plaintext)[i] == 0) {
            text = plaintext->subdata(0, static_cast<int64_t>(i));
            break;
        }
    }
    return text.utf8String();
}

bool UserDefaultsAccess::setEncryptedString(platform::UserDefaults& store, const std::optional<std::string>& text,
                                            std::string_view key, const platform::Data& passKey) {
    if (!text) {
        store.removeObject(key);
        return true;
    }
    platform::Data plaintext = platform::Data::fromString(*text);
    // A text of 5 bytes gets 11 zero bytes; one of 16 bytes gets none, and an empty text stays
    // empty. The length counted is that of the bytes, not of the characters.
    while (plaintext.size() % cipherBlockSize != 0) {
        plaintext.append(uint8_t{0});
    }
    auto ciphertext = AES128::encrypt(plaintext, passKey);
    if (!ciphertext) {
        return false;
    }
    store.set(key, platform::Value(std::move(*ciphertext)));
    return true;
}

} // namespace carrowin
