#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using FourCharCode = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return (static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

namespace keywords {
inline constexpr FourCharCode appleScriptSuite = fourCharCode("ascr");    // kASAppleScriptSuite
inline constexpr FourCharCode subroutineEvent = fourCharCode("psbr");     // kASSubroutineEvent
inline constexpr FourCharCode subroutineName = fourCharCode("snam");      // keyASSubroutineName
inline constexpr FourCharCode directObject = fourCharCode("----");        // keyDirectObject
inline constexpr FourCharCode userRecordFields = fourCharCode("usrf");    // keyASUserRecordFields
inline constexpr FourCharCode coreSuite = fourCharCode("aevt");
inline constexpr FourCharCode openApplication = fourCharCode("oapp");     // the run handler
}  // namespace keywords

// An Apple-event descriptor: the values passed to and returned from a script.
// Lists count their items from 1, as the platform's descriptors do.
class Descriptor {
public:
    enum class Type { Null, Boolean, Integer, Real, String, List, Record, AppleEvent };

    Descriptor() = default;
    static Descriptor null();
    static Descriptor boolean(bool value);
    static Descriptor integer(int64_t value);
    static Descriptor real(double value);
    static Descriptor string(std::string value);
    static Descriptor list();
    static Descriptor record();
    static Descriptor appleEvent(FourCharCode eventClass, FourCharCode eventID, int returnID = -1, int transactionID = 0);

    // A record with user-defined labels: keyword `usrf` holding label, value,
    // label, value, ... as string descriptors.
    static Descriptor userRecord(const std::vector<std::pair<std::string, std::string>>& fields);
    // The subroutine event that calls `handler` with the given arguments.
    static Descriptor subroutineEvent(std::string_view handler, std::vector<Descriptor> arguments);

    Type type() const { return type_; }
    bool booleanValue() const { return boolean_; }
    int64_t integerValue() const { return integer_; }
    double realValue() const { return real_; }
    const std::string& stringValue() const { return string_; }

    // Lists: `index` counts from 1; 0 or a position past the end appends.
    size_t numberOfItems() const { return items_.size(); }
    void insertDescriptor(Descriptor descriptor, size_t index);
    const Descriptor* descriptorAtIndex(size_t index) const;
    const std::vector<Descriptor>& items() const { return items_; }

    // Records and events: keyword-keyed fields (an event's parameters).
    void setDescriptor(Descriptor descriptor, FourCharCode keyword);
    const Descriptor* descriptorForKeyword(FourCharCode keyword) const;
    void setParamDescriptor(Descriptor descriptor, FourCharCode keyword) { setDescriptor(std::move(descriptor), keyword); }
    const Descriptor* paramDescriptorForKeyword(FourCharCode keyword) const { return descriptorForKeyword(keyword); }
    const std::vector<std::pair<FourCharCode, Descriptor>>& fields() const { return fields_; }

    FourCharCode eventClass() const { return eventClass_; }
    FourCharCode eventID() const { return eventID_; }
    int returnID() const { return returnID_; }
    int transactionID() const { return transactionID_; }

    // Looks up a user-defined label of a record (exact match).
    const Descriptor* userField(std::string_view label) const;

    bool operator==(const Descriptor&) const = default;

private:
    Type type_ = Type::Null;
    bool boolean_ = false;
    int64_t integer_ = 0;
    double real_ = 0;
    std::string string_;
    std::vector<Descriptor> items_;
    std::vector<std::pair<FourCharCode, Descriptor>> fields_;
    FourCharCode eventClass_ = 0;
    FourCharCode eventID_ = 0;
    int returnID_ = 0;
    int transactionID_ = 0;
};

}  // namespace platform
