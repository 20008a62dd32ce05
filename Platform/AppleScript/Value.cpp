/*
 * Implements the script values: how they are printed, converted, copied, compared and freed. Lists
 * and records sit behind shared pointers and can nest, so the walks that print, join, copy or
 * compare them open a NestingGuard, which turns excessive depth into a script error instead of a
 * crash. Freeing uses a loop rather than recursion for the same reason. Conversions that cannot
 * succeed end in throwCantMake, which names the value and the wanted type.
 */
#include "Platform/AppleScript/Value.hpp"

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/Text.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform::ascript {

namespace {

// dateText indexes this with tm_mon, which starts at 0, and constantName with a month number that
// starts at 1.
constexpr std::array<const char*, 12> monthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> weekdayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// A class constant stores its position in this table, so reordering the entries would rename
// existing constants. The same goes for the modifiers below.
constexpr std::array<const char*, 11> classNames = {"text", "integer", "real",        "number", "list",        "record",
                                                     "boolean", "date", "application", "script", "missing value"};
constexpr std::array<const char*, 4> modifierNames = {"command down", "shift down", "option down", "control down"};

// Escapes only quotes and backslashes; line breaks and other control characters are left as they
// are.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Uses the local time zone of the process, so the same seconds can print differently on another
// machine.
std::string dateText(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
    int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s, %s %d, %d at %d:%02d:%02d %s", weekdayNames[static_cast<size_t>(tm.tm_wday)],
                  monthNames[static_cast<size_t>(tm.tm_mon)], tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_sec,
                  tm.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

bool parseNumber(std::string_view s, double& out) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    if (a == b) return false;
    std::string trimmed(s.substr(a, b - a));
    // strtod would also take hexadecimal, "inf" and "nan"; a script's text is decimal.
    for (char c : trimmed) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtod(trimmed.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1-2" would pass as 1 without the end
    // check. The errno check turns down numbers too large for a double, such as "1e999".
    return end == trimmed.c_str() + trimmed.size() && errno == 0;
}

}  // namespace

namespace {

// One count per thread, shared by every function that opens a guard, so nested calls between them
// add up.
thread_local int nesting = 0;
constexpr int maxNesting = 400;

// Frees nested lists and records with a heap stack, so the depth of a structure does not use up
// the call stack.
void drain(std::vector<Value>& pending) {
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        // A count of 1 means v is the last owner. Containers that are still shared are left whole
        // for their other holders.
        if (v.isList() && v.listData().use_count() == 1) {
            auto& inner = v.listData()->items;
            for (auto& item : inner) pending.push_back(std::move(item));
            // With nothing left inside, the destructor that runs when v goes away returns at its
            // empty check instead of starting another drain.
            inner.clear();
        } else if (v.isRecord() && v.recordData().use_count() == 1) {
            auto& inner = v.recordData()->fields;
            for (auto& field : inner) pending.push_back(std::move(field.value));
            inner.clear();
        }
    }
}

}  // namespace

NestingGuard::NestingGuard() {
    if (++nesting > maxNesting) {
        // A destructor does not run for an object whose constructor threw, so the count is taken
        // back here. With 400 guards open, the next one throws and the count stays at 400.
        --nesting;
        throw ScriptException(platform::errors::stackOverflow, "Stack overflow.");
    }
}

NestingGuard::~NestingGuard() { --nesting; }

// Hands the items to drain, since the default destructor would recurse once per level of nesting.
ListData::~ListData() {
    if (items.empty()) return;
    std::vector<Value> pending = std::move(items);
    drain(pending);
}

RecordData::~RecordData() {
    if (fields.empty()) return;
    std::vector<Value> pending;
    pending.reserve(fields.size());
    for (auto& f : fields) pending.push_back(std::move(f.value));
    drain(pending);
}

// Compares the key exactly, so callers must pass it in the stored spelling. The first match wins,
// and the pointer is valid only until the fields vector changes.
const Value* RecordData::find(std::string_view key) const {
    for (const auto& f : fields) {
        if (f.key == key) return &f.value;
    }
    return nullptr;
}

Value* RecordData::find(std::string_view key) {
    for (auto& f : fields) {
        if (f.key == key) return &f.value;
    }
    return nullptr;
}

Value Value::list(std::vector<Value> items) {
    auto data = std::make_shared<ListData>();
    data->items = std::move(items);
    return Value(std::move(data));
}

// Whole results within maxInteger become integers, so 6.0 gives 6 while 2.5 stays real. Infinity,
// NaN and larger whole numbers stay real too.
Value Value::number(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= static_cast<double>(maxInteger)) {
        return Value(static_cast<int64_t>(v));
    }
    return Value(v);
}

std::string formatReal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    double magnitude = std::fabs(value);
    char buffer[64];
    // From 0.0001 up to but not including 10000 a number is printed plainly, otherwise with an
    // exponent: 12345 becomes "1.2345E+4". Zero is kept out because log10 has no finite result for
    // it.
    if (magnitude != 0 && (magnitude >= 1e4 || magnitude < 1e-4)) {
        int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        double mantissa = value / std::pow(10.0, exponent);
        // Rounding in log10 or pow can leave the mantissa at 10, which is moved back to 1 with the
        // exponent raised.
        if (std::fabs(mantissa) >= 10) {
            mantissa /= 10;
            ++exponent;
        }
        std::snprintf(buffer, sizeof buffer, "%.12g", mantissa);
        std::string m = buffer;
        if (m.find('.') == std::string::npos) m += ".0";
        std::snprintf(buffer, sizeof buffer, "E%c%d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return m + buffer;
    }
    // Fifteen digits hide binary rounding noise, so 0.1 + 0.2 prints as "0.3". In this range %g
    // never switches to an exponent.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string s = buffer;
    // The added ".0" keeps a real distinct from an integer: 5 held as a real prints "5.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Months and weekdays count from 1, classes and modifiers from 0. The modulo keeps the index
// inside its table for out-of-range numbers.
std::string constantName(Constant c) {
    switch (c.kind) {
    case Constant::Kind::Month: return monthNames[static_cast<size_t>(c.number - 1) % 12];
    case Constant::Kind::Weekday: return weekdayNames[static_cast<size_t>(c.number - 1) % 7];
    case Constant::Kind::Class: return classNames[static_cast<size_t>(c.number) % classNames.size()];
    case Constant::Kind::Modifier: return modifierNames[static_cast<size_t>(c.number) % modifierNames.size()];
    }
    return "";
}

// Always throws, which is why the conversions can end with it and have no return after it. The
// message uses display, so text appears there in quotes.
void throwCantMake(const Value& value, std::string_view typeName) {
    throw ScriptException(platform::errors::cantMakeType,
                          "Can\u2019t make " + value.display() + " into type " + std::string(typeName) + ".");
}

// Writes a value much as it would look in a script, with text quoted and lists in braces. asText
// is the plain counterpart.
std::string Value::display() const {
    NestingGuard guard;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Undefined>) {
                return "undefined";
            } else if constexpr (std::is_same_v<T, MissingValue>) {
                return "missing value";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return formatReal(v);
            } else if constexpr (std::is_same_v<T, TextPtr>) {
                return quoted(*v);
            } else if constexpr (std::is_same_v<T, ListPtr>) {
                std::string out = "{";
                for (size_t i = 0; i < v->items.size(); ++i) {
                    if (i) out += ", ";
                    out += v->items[i].display();
                }
                return out + "}";
            } else if constexpr (std::is_same_v<T, RecordPtr>) {
                std::string out = "{";
                for (size_t i = 0; i < v->fields.size(); ++i) {
                    if (i) out += ", ";
                    // Shows the label, while lookups go by the separate key.
                    out += v->fields[i].label + ":" + v->fields[i].value.display();
                }
                return out + "}";
            } else if constexpr (std::is_same_v<T, DateValue>) {
                return "date \"" + dateText(v.seconds) + "\"";
            } else if constexpr (std::is_same_v<T, Constant>) {
                return constantName(v);
            } else if constexpr (std::is_same_v<T, ApplicationRef>) {
                return "application " + quoted(v.name);
            } else {
                return "\u00ABscript\u00BB";
            }
        },
        storage_);
}

std::string Value::className() const {
    // The numbers are positions in the storage_ variant, so reordering its alternatives means
    // renumbering these cases.
    switch (storage_.index()) {
    case 1: return "missing value";
    case 2: return "boolean";
    case 3: return "integer";
    case 4: return "real";
    case 5: return "text";
    case 6: return "list";
    case 7: return "record";
    case 8: return "date";
    case 9: return isConstant() && constant().kind == Constant::Kind::Class ? "class" : "constant";
    case 10: return "application";
    case 11: return "script";
    default: return "undefined";
    }
}

std::string Value::asText(std::string_view listDelimiter) const {
    if (isText()) return text();
    if (isInteger()) return std::to_string(integer());
    if (isReal()) return formatReal(real());
    if (isBoolean()) return boolean() ? "true" : "false";
    if (isMissing()) return "missing value";
    if (isConstant()) return constantName(constant());
    if (isDate()) return dateText(date().seconds);
    if (isList()) {
        NestingGuard guard;
        std::string out;
        const auto& items = listData()->items;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += listDelimiter;
            // Checked here so that the error names the list being joined, not just the item that
            // cannot become text.
            if (items[i].isRecord() || items[i].isApplication() || items[i].isScript()) throwCantMake(*this, "text");
            // The delimiter is passed down, so nested lists come out flat: {1, {2, 3}} with ", "
            // gives "1, 2, 3".
            out += items[i].asText(listDelimiter);
        }
        return out;
    }
    throwCantMake(*this, "text");
}

// A list of one item stands for that item, at any depth. typeName only serves the error text, so a
// failing asInteger reports "integer".
double Value::asReal(std::string_view typeName) const {
    if (isInteger()) return static_cast<double>(integer());
    if (isReal()) return real();
    if (isText()) {
        double d = 0;
        if (parseNumber(text(), d)) return d;
    }
    if (isList() && listData()->items.size() == 1) return listData()->items[0].asReal(typeName);
    throwCantMake(*this, typeName);
}

Value Value::asNumber() const {
    if (isNumber()) return *this;
    if (isText()) {
        // Text that is not a number throws inside asReal, so the lines below see only parsed
        // values. "1e3" stays the real 1000.
        double d = asReal();
        // "12" stays an integer; "12.0" is a real, as typed.
        if (text().find_first_of(".eE") == std::string::npos) return Value::number(d);
        return Value(d);
    }
    if (isList() && listData()->items.size() == 1) return listData()->items[0].asNumber();
    throwCantMake(*this, "number");
}

int64_t Value::asInteger() const {
    if (isInteger()) return integer();
    if (isBoolean()) return boolean() ? 1 : 0;
    if (isConstant() && (constant().kind == Constant::Kind::Month || constant().kind == Constant::Kind::Weekday)) {
        return constant().number;
    }
    double d = asReal("integer");
    // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4.
    double rounded = std::nearbyint(d);
    // The range is tested before the cast, because casting a double that does not fit is
    // undefined.
    if (!std::isfinite(rounded) || std::fabs(rounded) > static_cast<double>(maxInteger)) throwCantMake(*this, "integer");
    return static_cast<int64_t>(rounded);
}

bool Value::asBoolean() const {
    if (isBoolean()) return boolean();
    if (isText()) {
        if (text::equalsIgnoringCase(text(), "true")) return true;
        if (text::equalsIgnoringCase(text(), "false")) return false;
    }
    // Only 0 and 1 count as booleans. An integer 2, or a real 1.0, ends in the error.
    if (isInteger() && (integer() == 0 || integer() == 1)) return integer() == 1;
    if (isList() && listData()->items.size() == 1) return listData()->items[0].asBoolean();
    throwCantMake(*this, "boolean");
}

// A record gives up its labels and becomes its values in field order, and any other single value
// becomes a list of one.
Value Value::asList() const {
    if (isList()) return *this;
    if (isRecord()) {
        std::vector<Value> items;
        for (const auto& f : recordData()->fields) items.push_back(f.value);
        return Value::list(std::move(items));
    }
    return Value::list({*this});
}

// Rebuilds lists and records at every level, so changing a container in the copy does not reach
// the original. Other values are returned as ordinary copies.
Value Value::deepCopy() const {
    NestingGuard guard;
    if (isList()) {
        std::vector<Value> items;
        items.reserve(listData()->items.size());
        for (const auto& v : listData()->items) items.push_back(v.deepCopy());
        return Value::list(std::move(items));
    }
    if (isRecord()) {
        auto data = std::make_shared<RecordData>();
        for (const auto& f : recordData()->fields) data->fields.push_back({f.key, f.label, f.value.deepCopy()});
        return Value(std::move(data));
    }
    return *this;
}

bool equalValues(const Value& a, const Value& b) {
    NestingGuard guard;
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared as they are, since a double cannot hold every integer above
        // 2^53.
        if (a.isInteger() && b.isInteger()) return a.integer() == b.integer();
        return a.asReal() == b.asReal();
    }
    if (a.isText() && b.isText()) return text::equalsIgnoringCase(a.text(), b.text());
    if (a.isList() && b.isList()) {
        const auto& x = a.listData()->items;
        const auto& y = b.listData()->items;
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!equalValues(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.isRecord() && b.isRecord()) {
        const auto& x = a.recordData()->fields;
        const auto& y = b.recordData()->fields;
        if (x.size() != y.size()) return false;
        // Field order does not matter. With equal sizes and no repeated keys, finding each field
        // of a in b is enough.
        for (const auto& f : x) {
            const Value* other = b.recordData()->find(f.key);
            if (!other || !equalValues(f.value, *other)) return false;
        }
        return true;
    }
    // From here on both hold the same kind, so b can be read with the accessor that fits a.
    if (a.storage().index() != b.storage().index()) return false;
    if (a.isBoolean()) return a.boolean() == b.boolean();
    if (a.isMissing()) return true;
    if (a.isDate()) return a.date().seconds == b.date().seconds;
    if (a.isConstant()) return a.constant() == b.constant();
    if (a.isApplication()) return text::equalsIgnoringCase(a.application().name, b.application().name);
    if (a.isScript()) return true;
    // Two undefined values end up here and are not equal to each other.
    return false;
}

}  // namespace platform::ascript
