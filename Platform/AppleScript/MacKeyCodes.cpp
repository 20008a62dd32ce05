/*
 * Looks up the X keysym name for a Mac virtual key code, using a list of pairs that is spread once
 * into an array indexed by the code.
 */
#include "Platform/AppleScript/MacKeyCodes.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace platform {

const char* MacKeyCodes::keysymName(int code) {
    // The lambda runs on the first call and the array is reused afterwards; C++ initialises a
    // local static once even when several threads arrive together. The empty braces on n make the
    // slots start as null, so codes that the list skips, such as 10 and 52, come back as null.
    static const std::array<const char*, 128> names = [] {
        std::array<const char*, 128> n{};
        const std::pair<int, const char*> table[] = {
            {0, "a"}, {1, "s"}, {2, "d"}, {3, "f"}, {4, "h"}, {5, "g"}, {6, "z"}, {7, "x"}, {8, "c"}, {9, "v"},
            {11, "b"}, {12, "q"}, {13, "w"}, {14, "e"}, {15, "r"}, {16, "y"}, {17, "t"}, {18, "1"}, {19, "2"},
            {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "equal"}, {25, "9"}, {26, "7"}, {27, "minus"},
            {28, "8"}, {29, "0"}, {30, "bracketright"}, {31, "o"}, {32, "u"}, {33, "bracketleft"}, {34, "i"},
            {35, "p"}, {36, "Return"}, {37, "l"}, {38, "j"}, {39, "apostrophe"}, {40, "k"}, {41, "semicolon"},
            {42, "backslash"}, {43, "comma"}, {44, "slash"}, {45, "n"}, {46, "m"}, {47, "period"}, {48, "Tab"},
            {49, "space"}, {50, "grave"}, {51, "BackSpace"}, {53, "Escape"}, {65, "KP_Decimal"}, {67, "KP_Multiply"},
            {69, "KP_Add"}, {71, "Clear"}, {75, "KP_Divide"}, {76, "KP_Enter"}, {78, "KP_Subtract"}, {81, "KP_Equal"},
            {82, "KP_0"}, {83, "KP_1"}, {84, "KP_2"}, {85, "KP_3"}, {86, "KP_4"}, {87, "KP_5"}, {88, "KP_6"},
            {89, "KP_7"}, {91, "KP_8"}, {92, "KP_9"}, {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"},
            {101, "F9"}, {103, "F11"}, {105, "F13"}, {107, "F14"}, {109, "F10"}, {111, "F12"}, {113, "F15"},
            {114, "Insert"}, {115, "Home"}, {116, "Prior"}, {117, "Delete"}, {118, "F4"}, {119, "End"}, {120, "F2"},
            {121, "Next"}, {122, "F1"}, {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"}};
        for (const auto& [c, name] : table) n[static_cast<size_t>(c)] = name;
        return n;
    }();
    // The range check has to come before the cast, since -1 turned into size_t would be a huge
    // index. 127 passes but has no entry, so the result is null; 128 stops here.
    if (code < 0 || code >= static_cast<int>(names.size())) return nullptr;
    return names[static_cast<size_t>(code)];
}

}  // namespace platform
