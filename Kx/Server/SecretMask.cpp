#include "Kx/Server/SecretMask.hpp"

#include <array>
#include <regex>

namespace kx {

namespace kx_secret_mask_detail {
namespace {

const std::array<std::string_view, 7> kSecretKeys = {"Password phrase", "PIN", "f1", "f2", "f3",
                                                      "PellamApiLogin", "PellamApiPassword"};

std::string alternatives() {
    std::string out;
    for (const auto key : kSecretKeys) {
        if (!out.empty()) out += "|";
        out += std::string(key);
    }
    return "(?:" + out + ")";
}

const std::regex& xmlMember() {
    static const std::regex pattern("(<name>\\s*" + alternatives() + "\\s*</name>\\s*<value>)[\\s\\S]*?(</value>)");
    return pattern;
}

const std::regex& jsonMember() {
    // Also the escaped form, JSON that travels inside a string.
    static const std::regex pattern("(\\\\?\"" + alternatives() + "\\\\?\"\\s*:\\s*)"
                                    "(\\\\\"(?:[^\\\\]|\\\\[^\"])*?\\\\\"|\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)");
    return pattern;
}

} // namespace
} // namespace kx_secret_mask_detail

std::string SecretMask::masked(std::string_view text) {
    namespace detail = kx_secret_mask_detail;
    std::string out = std::regex_replace(std::string(text), detail::xmlMember(), "$1" + std::string(mask) + "$2");
    out = std::regex_replace(out, detail::jsonMember(), "$1\"" + std::string(mask) + "\"");
    return out;
}

} // namespace kx
