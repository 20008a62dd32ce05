/*
 * Checks Shortcut as a plain value, with no display involved: its text form, the dictionary it is
 * stored as, and what fromDictionary accepts. The first test sends each combination through
 * dictionary, property-list XML and back, so the number types have to survive the text form too.
 * The others pin the stored keys and the inputs that must give an empty optional.
 */
#include "Kx/UI/HotKey/Shortcut.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kx {
namespace {

using platform::Value;

struct Described {
    uint32_t keyCode;
    uint32_t modifiers;
    std::string description;
};

TEST(ShortcutTests, StoredFormReadsBackAndDescribesTheCombination) {
    // Modifiers are named in the fixed order Ctrl, Alt, Shift, Super, whatever order the flags are
    // combined in. The last row shows the fallback: a key without a name of its own is written as
    // upper-case hex.
    const Described cases[] = {
        {0x6b, Shortcut::control | Shortcut::alt, "Ctrl+Alt+K"},
        {0xffc2, Shortcut::shift, "Shift+F5"},
        {0x20, Shortcut::super, "Super+Space"},
        {0x31, Shortcut::control, "Ctrl+1"},
        {0xffff, Shortcut::allModifiers, "Ctrl+Alt+Shift+Super+Del"},
        {0xffe0, 0, "F35"},
        {0x2f, Shortcut::alt | Shortcut::shift, "Alt+Shift+/"},
        {0x1008ff11, Shortcut::control, "Ctrl+0x1008FF11"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.description);
        const Shortcut shortcut(entry.keyCode, entry.modifiers);
        EXPECT_EQ(shortcut.description(), entry.description);

        // Through the settings file's own form, as the manager stores it.
        const auto xml = Value(shortcut.dictionary()).toPlistXml();
        ASSERT_TRUE(xml.has_value());
        const auto stored = Value::fromPlistXml(*xml);
        ASSERT_TRUE(stored.has_value());
        const auto read = Shortcut::fromDictionary(stored->asDictionary());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, shortcut);
    }
}

TEST(ShortcutTests, DictionaryUsesTheDocumentedKeys) {
    // The keys and integer types are part of the stored form; renaming one would leave shortcuts
    // saved earlier unreadable.
    const Value::Dictionary expected{{"keyCode", Value(int64_t{0x6b})},
                                     {"modifierFlags", Value(int64_t{Shortcut::control | Shortcut::alt})}};
    EXPECT_EQ(Shortcut(0x6b, Shortcut::control | Shortcut::alt).dictionary(), expected);
}

TEST(ShortcutTests, UnreadableDictionariesGiveNone) {
    const Value ok(int64_t{0x6b});
    const Value ctrl(int64_t{Shortcut::control});
    // From the third row on, each one spoils a single entry of an otherwise readable pair, so a
    // failure points at one check. The 107 in the text and real rows is 0x6b, the accepted key
    // code, so those rows fail by type and not by range.
    const std::pair<const char*, std::optional<Value::Dictionary>> cases[] = {
        {"absent", std::nullopt},
        {"empty", Value::Dictionary{}},
        {"no key code", Value::Dictionary{{"modifierFlags", ctrl}}},
        {"no modifiers", Value::Dictionary{{"keyCode", ok}}},
        {"key code as text", Value::Dictionary{{"keyCode", Value("107")}, {"modifierFlags", ctrl}}},
        {"key code as bool", Value::Dictionary{{"keyCode", Value(true)}, {"modifierFlags", ctrl}}},
        {"key code as real", Value::Dictionary{{"keyCode", Value(107.5)}, {"modifierFlags", ctrl}}},
        {"no symbol", Value::Dictionary{{"keyCode", Value(int64_t{0})}, {"modifierFlags", ctrl}}},
        {"negative key code", Value::Dictionary{{"keyCode", Value(int64_t{-1})}, {"modifierFlags", ctrl}}},
        {"beyond keysyms", Value::Dictionary{{"keyCode", Value(int64_t{0x20000000})}, {"modifierFlags", ctrl}}},
        {"unknown modifier bit", Value::Dictionary{{"keyCode", ok}, {"modifierFlags", Value(int64_t{1 << 4})}}},
        {"negative modifiers", Value::Dictionary{{"keyCode", ok}, {"modifierFlags", Value(int64_t{-2})}}},
        {"modifiers as array", Value::Dictionary{{"keyCode", ok}, {"modifierFlags", Value(Value::Array{})}}},
    };
    for (const auto& [name, dictionary] : cases) {
        EXPECT_FALSE(Shortcut::fromDictionary(dictionary).has_value()) << name;
    }
}

TEST(ShortcutTests, ExtraEntriesAreIgnored) {
    Value::Dictionary dictionary = Shortcut(0xffbe, Shortcut::super).dictionary();
    dictionary.emplace("characters", Value("x"));
    // An empty optional never equals a Shortcut, so this also checks that reading succeeded.
    EXPECT_EQ(Shortcut::fromDictionary(dictionary), Shortcut(0xffbe, Shortcut::super));
}

}  // namespace
}  // namespace kx
