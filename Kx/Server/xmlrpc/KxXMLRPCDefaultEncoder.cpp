/*
 * Turns a method name and its parameters into the XML text of an XML-RPC call. encode writes the
 * envelope and passes the parameters to encodeValue, which picks the element by the type held and
 * goes through encodeArray and encodeStruct for nested values. Method names, member names and
 * strings are escaped before they are put between tags.
 */
#include "Kx/Server/xmlrpc/KxXMLRPCDefaultEncoder.hpp"

#include "Kx/CarrowinFoundation/DateHelpers.hpp"
#include "Kx/CarrowinFoundation/JsonHelpers.hpp"
#include "Kx/CarrowinFoundation/TimeZone.hpp"

#include <array>
#include <charconv>
#include <type_traits>

namespace kx {

namespace kx_xmlrpc_default_encoder_detail {
namespace {

// Gives the shortest digits that read back as the same value, whatever the locale. Keeping the
// type matters: 0.1f gives "0.1", but widened to double it would give "0.10000000149011612".
template <class Real>
std::string realText(Real value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // to_chars writes no terminating NUL, so the end of the text comes from its result.
    return std::string(buffer.data(), result.ptr);
}

// The searched text must not be empty, or it would match at the same place forever.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
        out.append(text, start, found - start);
        out.append(to);
        // Goes on after the match in the source, so text just put in is not searched again.
        start = found + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

} // namespace
} // namespace kx_xmlrpc_default_encoder_detail

std::string KxXMLRPCDefaultEncoder::escape(std::string_view text) {
    using kx_xmlrpc_default_encoder_detail::replaceAll;
    std::string out(text);
    // The ampersand goes first, since the other replacements contain one: "a<b" becomes "a&#60;b",
    // where replacing it last would give "a&#38;#60;b".
    replaceAll(out, "&", "&#38;");
    replaceAll(out, ">", "&#62;");
    replaceAll(out, "<", "&#60;");
    return out;
}

// Neither argument is escaped here; callers pass text that is already fit to stand between tags.
std::string KxXMLRPCDefaultEncoder::valueElement(std::string_view type, std::string_view text) {
    std::string out = "<value><";
    out.append(type).append(">").append(text).append("</").append(type).append("></value>");
    return out;
}

std::string KxXMLRPCDefaultEncoder::encode() const {
    std::string out = "<?xml version=\"1.0\"?><methodCall>\n<methodName>";
    out += escape(method_);
    out += "</methodName>\n<params>\n";
    for (const auto& parameter : partameters_) {
        out += "<param>";
        out += encodeValue(parameter);
        out += "</param>\n";
    }
    out += "</params>\n</methodCall>";
    return out;
}

std::string KxXMLRPCDefaultEncoder::encodeArray(const KxXMLRPCValue::Array& elements) const {
    std::string out = "<value><array><data>";
    for (const auto& element : elements) {
        out += encodeValue(element);
    }
    out += "</data></array></value>";
    return out;
}

std::string KxXMLRPCDefaultEncoder::encodeStruct(const KxXMLRPCValue::Members& members) const {
    std::string out = "<value><struct>";
    for (const auto& [name, value] : members) {
        out += "<member><name>";
        out += escape(name);
        out += "</name>";
        out += encodeValue(value);
        out += "</member>";
    }
    out += "</struct></value>";
    return out;
}

std::string KxXMLRPCDefaultEncoder::encodeValue(const KxXMLRPCValue& value) const {
    using kx_xmlrpc_default_encoder_detail::realText;
    return std::visit(
        [&](const auto& held) -> std::string {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // An empty value writes nothing at all: a parameter leaves an empty param element,
                // while an array just gets one element fewer.
                return {};
            } else if constexpr (std::is_same_v<T, KxXMLRPCValue::Array>) {
                return encodeArray(held);
            } else if constexpr (std::is_same_v<T, KxXMLRPCValue::Members>) {
                return encodeStruct(held);
            } else if constexpr (std::is_same_v<T, bool>) {
                return valueElement("boolean", held ? "1" : "0");
            } else if constexpr (std::is_same_v<T, KxXMLRPCValue::Integer>) {
                // The integer is held as text and goes out unchanged, with no conversion that
                // could overflow.
                return valueElement("int", held.text);
            } else if constexpr (std::is_same_v<T, float>) {
                // The service reads single-precision reals as "int"; that is
                // what it has always been sent.
                return valueElement("int", realText(held));
            } else if constexpr (std::is_same_v<T, double>) {
                return valueElement("double", realText(held));
            } else if constexpr (std::is_same_v<T, std::string>) {
                return valueElement("string", escape(held));
            } else if constexpr (std::is_same_v<T, platform::Data>) {
                return valueElement("base64", carrowin::base64(std::string_view(
                                                  reinterpret_cast<const char*>(held.data()), held.size())));
            } else if constexpr (std::is_same_v<T, platform::Date>) {
                // Written as local time with no offset in the text; the quoted T is a literal
                // letter.
                return valueElement("dateTime.iso8601",
                                    carrowin::dateString(held, "yyyyMMdd'T'HH:mm:ss", carrowin::TimeZone::current()));
            } else {
                // Takes whichever types are left, so a type added to the value needs a text member
                // or a branch of its own.
                return valueElement("string", escape(held.text));
            }
        },
        value.storage());
}

} // namespace kx
