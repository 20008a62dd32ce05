/*
 * Compiles AppleScript source, runs it in answer to Apple events, and converts values between
 * Descriptor, which callers use, and Value, which the interpreter uses. Compiling yields a program
 * and its globals, and these stay together in Compiled. An event is matched to a handler or to the
 * top-level statements, its arguments go through toValue, and the result comes back through
 * toDescriptor. A ScriptException raised on the way is turned into an AppleScriptError, so callers
 * see script failures as return values.
 */
#include "Platform/AppleScript/AppleScript.hpp"

#include "Platform/AppleScript/Interpreter.hpp"
#include "Platform/AppleScript/Parser.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/Text.hpp"

#include <thread>

namespace platform {

using ascript::Value;

// The program and the state its interpreter works on. They are replaced together, because the
// slots in state.globals are numbered by this program.
struct AppleScript::Compiled {
    std::unique_ptr<ascript::Program> program;
    ascript::Interpreter::State state;
};

namespace {

// Takes the bytes from the highest down, so 0x6F617070 becomes "oapp".
std::string codeText(FourCharCode code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((code >> shift) & 0xFF));
    return s;
}

// Calls itself for the items of lists and the fields of records, with one NestingGuard alive per
// level of nesting.
Value toValue(const Descriptor& d) {
    ascript::NestingGuard guard;
    switch (d.type()) {
    case Descriptor::Type::Null: return Value(ascript::MissingValue{});
    case Descriptor::Type::Boolean: return Value(d.booleanValue());
    case Descriptor::Type::Integer:
        // An integer outside the interpreter's range becomes a real, which may lose low digits but
        // keeps the magnitude.
        if (d.integerValue() >= -ascript::maxInteger && d.integerValue() <= ascript::maxInteger) return Value(d.integerValue());
        return Value(static_cast<double>(d.integerValue()));
    case Descriptor::Type::Real: return Value(d.realValue());
    case Descriptor::Type::String: return Value(d.stringValue());
    case Descriptor::Type::List: {
        std::vector<Value> items;
        items.reserve(d.numberOfItems());
        for (const auto& item : d.items()) items.push_back(toValue(item));
        return Value::list(std::move(items));
    }
    case Descriptor::Type::Record: {
        auto data = std::make_shared<ascript::RecordData>();
        for (const auto& [keyword, value] : d.fields()) {
            // User-defined fields arrive as one flat list of label, value, label, value. They are
            // unpacked into separate record fields, not kept as a list.
            if (keyword == keywords::userRecordFields && value.type() == Descriptor::Type::List) {
                const auto& items = value.items();
                data->fields.reserve(data->fields.size() + items.size() / 2);
                // Steps over pairs. The test on i + 1 leaves out a last label without a value:
                // five items give two fields.
                for (size_t i = 0; i + 1 < items.size(); i += 2) {
                    const std::string& label = items[i].stringValue();
                    // The folded label serves as the key and the label as written is kept beside
                    // it, which toDescriptor later gives back.
                    data->fields.push_back({ascript::text::fold(label), label, toValue(items[i + 1])});
                }
            } else {
                // A field under another keyword has no user label, so it gets one made from its
                // four-character code between guillemets.
                std::string label = "\u00ABclass " + codeText(keyword) + "\u00BB";
                data->fields.push_back({label, label, toValue(value)});
            }
        }
        return Value(std::move(data));
    }
    case Descriptor::Type::AppleEvent: break;
    }
    // Reached by the AppleEvent case, which has no counterpart among script values; an event
    // nested in an argument list fails the whole call.
    throw ScriptException(errors::cantMakeType, "Can\u2019t make an Apple event into a value.");
}

// The way back from toValue, though not an exact mirror: undefined and missing values both become
// null, and an application is reduced to its name.
Descriptor toDescriptor(const Value& v) {
    ascript::NestingGuard guard;
    if (v.isUndefined() || v.isMissing()) return Descriptor::null();
    if (v.isBoolean()) return Descriptor::boolean(v.boolean());
    if (v.isInteger()) return Descriptor::integer(v.integer());
    if (v.isReal()) return Descriptor::real(v.real());
    if (v.isText()) return Descriptor::string(v.text());
    if (v.isList()) {
        Descriptor list = Descriptor::list();
        // Index 0 appends, so the items keep their order.
        for (const auto& item : v.listData()->items) list.insertDescriptor(toDescriptor(item), 0);
        return list;
    }
    if (v.isRecord()) {
        // Writes all fields as label and value pairs under userRecordFields, the layout that
        // toValue and Descriptor::userField read.
        Descriptor fields = Descriptor::list();
        for (const auto& f : v.recordData()->fields) {
            fields.insertDescriptor(Descriptor::string(f.label), 0);
            fields.insertDescriptor(toDescriptor(f.value), 0);
        }
        Descriptor record = Descriptor::record();
        record.setDescriptor(std::move(fields), keywords::userRecordFields);
        return record;
    }
    if (v.isApplication()) return Descriptor::string(v.application().name);
    // Kinds of value without a descriptor type of their own are passed on as text.
    return Descriptor::string(v.asText());
}

}  // namespace

// Sets working defaults for sleeping and the clock, so a script can run without a call to
// setHooks.
AppleScript::AppleScript(std::string source) : source_(std::move(source)) {
    hooks_.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    hooks_.now = [] { return std::chrono::system_clock::now(); };
}

AppleScript::~AppleScript() = default;

std::unique_ptr<AppleScript> AppleScript::create(std::string source) {
    if (source.find('\0') != std::string::npos || !ascript::text::isValidUtf8(source)) return nullptr;
    return std::unique_ptr<AppleScript>(new AppleScript(std::move(source)));
}

bool AppleScript::isCompiled() const { return compiled_ != nullptr; }

void AppleScript::setDesktopActions(std::shared_ptr<DesktopActions> actions) { actions_ = std::move(actions); }

// Takes over just the hooks that are set and the budgets that are not zero. The rest keep their
// present value, which may come from an earlier call, so passing an empty hook does not remove
// one.
void AppleScript::setHooks(ScriptHooks hooks) {
    if (hooks.sleep) hooks_.sleep = std::move(hooks.sleep);
    if (hooks.now) hooks_.now = std::move(hooks.now);
    if (hooks.log) hooks_.log = std::move(hooks.log);
    if (hooks.stepBudget) hooks_.stepBudget = hooks.stepBudget;
    if (hooks.sizeBudget) hooks_.sizeBudget = hooks.sizeBudget;
}

AppleScriptError AppleScript::toError(const ScriptException& e) const {
    AppleScriptError error{e.number(), e.message(), std::nullopt};
    if (e.hasRange()) {
        size_t begin = ascript::text::utf16Offset(source_, e.begin());
        // The end is raised to at least the beginning, or the unsigned subtraction below could
        // wrap round. For the source "é x", bytes 3 to 4 become UTF-16 offsets 2 to 3, giving
        // location 2 and length 1.
        size_t end = ascript::text::utf16Offset(source_, std::max(e.begin(), e.end()));
        error.range = TextRange{begin, end - begin};
    }
    return error;
}

std::expected<void, AppleScriptError> AppleScript::compile() {
    // Everything is built in a local object and moved into compiled_ as the last step, so an error
    // on the way leaves the member untouched.
    auto compiled = std::make_unique<Compiled>();
    try {
        compiled->program = ascript::Parser(source_).parse();
        // The globals need their slots before the interpreter evaluates initial values, which may
        // refer to earlier properties.
        compiled->state.globals.resize(compiled->program->globalNames.size());
        // Property initial values are evaluated once, when the script is compiled.
        ascript::Interpreter interpreter(*compiled->program, compiled->state, actions_.get(), hooks_);
        // Property i lives in global slot i, so the properties take the first slots. One without
        // an initialiser keeps the default Value from the resize.
        for (size_t i = 0; i < compiled->program->propertyInitialisers.size(); ++i) {
            if (const ascript::Node* init = compiled->program->propertyInitialisers[i]) {
                compiled->state.globals[i] = interpreter.evaluate(init);
            }
        }
    } catch (const ScriptException& e) {
        return std::unexpected(toError(e));
    }
    // A repeated compile also replaces the state: properties return to their initial values and
    // changes made by earlier calls are gone.
    compiled_ = std::move(compiled);
    return {};
}

std::expected<Descriptor, AppleScriptError> AppleScript::executeAppleEvent(const Descriptor& event) {
    if (!compiled_) {
        if (auto r = compile(); !r) return std::unexpected(r.error());
    }
    try {
        // The interpreter is new for each event, but it works on the stored state, which is how
        // globals last from one call to the next.
        ascript::Interpreter interpreter(*compiled_->program, compiled_->state, actions_.get(), hooks_);
        if (event.type() == Descriptor::Type::AppleEvent && event.eventClass() == keywords::appleScriptSuite &&
            event.eventID() == keywords::subroutineEvent) {
            const Descriptor* name = event.paramDescriptorForKeyword(keywords::subroutineName);
            // A name that is absent or not a string is treated as empty and goes through the same
            // look-up.
            std::string handlerName = name && name->type() == Descriptor::Type::String ? name->stringValue() : std::string();
            int index = compiled_->program->findHandler(ascript::text::fold(handlerName));
            if (index < 0) {
                return std::unexpected(AppleScriptError{errors::handlerNotFound,
                                                        "\u00ABscript\u00BB doesn\u2019t understand the \u201C" + handlerName + "\u201D message.",
                                                        std::nullopt});
            }
            std::vector<Value> arguments;
            if (const Descriptor* direct = event.paramDescriptorForKeyword(keywords::directObject)) {
                // A list is spread over the handler's parameters, while another single value
                // becomes the one argument. To pass a list as one argument, wrap it in a list:
                // {{1, 2}} gives one argument, {1, 2} gives two.
                if (direct->type() == Descriptor::Type::List) {
                    arguments.reserve(direct->numberOfItems());
                    for (const auto& item : direct->items()) arguments.push_back(toValue(item));
                } else {
                    arguments.push_back(toValue(*direct));
                }
            }
            return toDescriptor(interpreter.call(index, std::move(arguments)));
        }
        if (event.type() == Descriptor::Type::AppleEvent && event.eventClass() == keywords::coreSuite &&
            event.eventID() == keywords::openApplication) {
            return toDescriptor(interpreter.runTopLevel());
        }
        // Other events, and descriptors that are not events at all, end here. The message joins
        // the two codes, class first.
        return std::unexpected(AppleScriptError{errors::handlerNotFound, "\u00ABscript\u00BB doesn\u2019t understand the \u201C" +
                                                                             codeText(event.eventClass()) + codeText(event.eventID()) + "\u201D message.",
                                                std::nullopt});
    } catch (const ScriptException& e) {
        return std::unexpected(toError(e));
    }
}

std::expected<Descriptor, AppleScriptError> AppleScript::execute() {
    return executeAppleEvent(Descriptor::appleEvent(keywords::coreSuite, keywords::openApplication));
}

}  // namespace platform
