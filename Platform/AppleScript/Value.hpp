#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::ascript {

class Value;

// Lists and records free their contents without recursion, so a deeply
// nested value built by a loop cannot exhaust the stack when it goes away.
struct ListData {
    std::vector<Value> items;
    ListData() = default;
    ListData(const ListData&) = default;
    ~ListData();
};

struct RecordField;
struct RecordData {
    std::vector<RecordField> fields;
    RecordData() = default;
    RecordData(const RecordData&) = default;
    ~RecordData();
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
};

using ListPtr = std::shared_ptr<ListData>;
using RecordPtr = std::shared_ptr<RecordData>;
// Texts never change once made, so every copy of a value shares one buffer:
// reading a variable or passing a text on costs nothing however long it is.
using TextPtr = std::shared_ptr<const std::string>;

struct Undefined {};
struct MissingValue {};
struct DateValue {
    int64_t seconds = 0;  // since the Unix epoch, local components computed on demand
};
// Named constants: months, weekdays, class names and key modifiers.
struct Constant {
    enum class Kind : uint8_t { Month, Weekday, Class, Modifier };
    Kind kind;
    int number;
    bool operator==(const Constant&) const = default;
};
struct ApplicationRef {
    std::string name;
};
struct ScriptRef {};

// One AppleScript value. Lists and records are shared on assignment, as
// AppleScript's `set` shares them; `copy` makes a deep copy.
class Value {
public:
    using Storage = std::variant<Undefined, MissingValue, bool, int64_t, double, TextPtr, ListPtr, RecordPtr,
                                 DateValue, Constant, ApplicationRef, ScriptRef>;

    Value() = default;
    Value(MissingValue v) : storage_(v) {}
    Value(bool v) : storage_(v) {}
    Value(int64_t v) : storage_(v) {}
    Value(int v) : storage_(static_cast<int64_t>(v)) {}
    Value(double v) : storage_(v) {}
    Value(std::string v) : storage_(std::make_shared<const std::string>(std::move(v))) {}
    Value(const char* v) : Value(std::string(v)) {}
    Value(ListPtr v) : storage_(std::move(v)) {}
    Value(RecordPtr v) : storage_(std::move(v)) {}
    Value(DateValue v) : storage_(v) {}
    Value(Constant v) : storage_(v) {}
    Value(ApplicationRef v) : storage_(std::move(v)) {}
    Value(ScriptRef v) : storage_(v) {}

    static Value list(std::vector<Value> items = {});
    static Value number(double v);  // an integer when it fits AppleScript's integer range

    const Storage& storage() const { return storage_; }
    bool isUndefined() const { return std::holds_alternative<Undefined>(storage_); }
    bool isMissing() const { return std::holds_alternative<MissingValue>(storage_); }
    bool isBoolean() const { return std::holds_alternative<bool>(storage_); }
    bool isInteger() const { return std::holds_alternative<int64_t>(storage_); }
    bool isReal() const { return std::holds_alternative<double>(storage_); }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isText() const { return std::holds_alternative<TextPtr>(storage_); }
    bool isList() const { return std::holds_alternative<ListPtr>(storage_); }
    bool isRecord() const { return std::holds_alternative<RecordPtr>(storage_); }
    bool isDate() const { return std::holds_alternative<DateValue>(storage_); }
    bool isConstant() const { return std::holds_alternative<Constant>(storage_); }
    bool isApplication() const { return std::holds_alternative<ApplicationRef>(storage_); }
    bool isScript() const { return std::holds_alternative<ScriptRef>(storage_); }

    bool boolean() const { return std::get<bool>(storage_); }
    int64_t integer() const { return std::get<int64_t>(storage_); }
    double real() const { return std::get<double>(storage_); }
    const std::string& text() const { return *std::get<TextPtr>(storage_); }
    const ListPtr& listData() const { return std::get<ListPtr>(storage_); }
    const RecordPtr& recordData() const { return std::get<RecordPtr>(storage_); }
    DateValue date() const { return std::get<DateValue>(storage_); }
    Constant constant() const { return std::get<Constant>(storage_); }
    const ApplicationRef& application() const { return std::get<ApplicationRef>(storage_); }

    // The value as the script's source would write it: strings quoted, lists
    // in braces; used in error messages and by `log`.
    std::string display() const;
    // AppleScript's class name of the value ("text", "integer", ...).
    std::string className() const;

    // Coercions; each throws a -1700 ScriptException when the value cannot be made into that type.
    std::string asText(std::string_view listDelimiter = "") const;
    double asReal(std::string_view typeName = "number") const;
    Value asNumber() const;
    int64_t asInteger() const;
    bool asBoolean() const;
    Value asList() const;

    Value deepCopy() const;

private:
    Storage storage_;
};

struct RecordField {
    std::string key;    // folded for case-insensitive look-up
    std::string label;  // as written
    Value value;
};

bool equalValues(const Value& a, const Value& b);

// Counts nesting while walking a value; deeper than the limit raises
// -2706 "Stack overflow." instead of overflowing the real stack.
class NestingGuard {
public:
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};
std::string formatReal(double value);
std::string constantName(Constant c);
[[noreturn]] void throwCantMake(const Value& value, std::string_view typeName);

inline constexpr int64_t maxInteger = 536870911;  // AppleScript integers are 30-bit signed

}  // namespace platform::ascript
