/*
 * Turns Bluetooth state numbers into display texts by indexing fixed tables. Both methods test the
 * range first and answer in lower case outside it, so 0 gives "Unknown" while 6 or -1 gives
 * "unknown".
 */
#include "Tovo/Sources/Helper.hpp"

#include <array>

namespace tovo {

std::string Helper::stringWithCbState(int64_t state) {
    static constexpr std::array<const char*, 6> texts{"Unknown",      "Resetting",   "Unsupported",
                                                      "Unauthorized", "Powered off", "Powered on"};
    return state >= 0 && state < 6 ? texts[static_cast<size_t>(state)] : "unknown";
}

std::string Helper::cbStateToString(int64_t state) {
    static constexpr std::array<const char*, 6> texts{"Unknown",     "Resetting",   "Unsupported",
                                                      "Unathorized", "Powered Off", "Powered On"};
    return state >= 0 && state < 6 ? texts[static_cast<size_t>(state)] : "unknown";
}

}  // namespace tovo
