/*
 * Writes a descriptor as one line of text by switching on its type and calling itself for the
 * items of lists and records, so nested values come out in nested braces.
 */
#include "Platform/AppleScript/Tests/DescriptorText.hpp"

#include <cstdio>

namespace platform::testing {

std::string describe(const Descriptor& d) {
    switch (d.type()) {
    case Descriptor::Type::Null: return "missing value";
    case Descriptor::Type::Boolean: return d.booleanValue() ? "true" : "false";
    case Descriptor::Type::Integer: return std::to_string(d.integerValue());
    case Descriptor::Type::Real: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", d.realValue());
        // The suffix tells a real from an integer: 3.0 gives 3r, while the integer 3 gives 3.
        return std::string(buffer) + "r";
    }
    case Descriptor::Type::String: return "\"" + d.stringValue() + "\"";
    case Descriptor::Type::List: {
        std::string out = "{";
        for (size_t i = 0; i < d.numberOfItems(); ++i) out += (i ? ", " : "") + describe(d.items()[i]);
        return out + "}";
    }
    case Descriptor::Type::Record: {
        std::string out = "{";
        const Descriptor* fields = d.descriptorForKeyword(keywords::userRecordFields);
        // Fields lie in one flat list, name then value, hence the step of two. A record without
        // that list gives {}, and a name without a value at the end is left out.
        for (size_t i = 0; fields && i + 1 < fields->numberOfItems(); i += 2) {
            out += (i ? ", " : "") + fields->items()[i].stringValue() + ":" + describe(fields->items()[i + 1]);
        }
        return out + "}";
    }
    case Descriptor::Type::AppleEvent: return "<event>";
    }
    return "?";
}

}  // namespace platform::testing
