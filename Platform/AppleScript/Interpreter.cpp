/*
 * Walks a script's tree and carries it out: statements go through exec, which reports how control
 * leaves them, and expressions through eval, which yields a value. Each handler call gets its own
 * frame of locals, while globals and delimiters live in the shared State, and the tell stack, last
 * result, call depth and step count belong to the interpreter. Failures travel as ScriptException,
 * take a source range from the innermost node when they have none, and stop at a try block unless
 * a budget ran out. Clock, sleep, log and limits come from the hooks.
 */
#include "Platform/AppleScript/Interpreter.hpp"

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/ShellCommand.hpp"
#include "Platform/AppleScript/Terminology.hpp"
#include "Platform/AppleScript/Text.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace platform::ascript {

namespace {

// Bounds script recursion, so that a handler calling itself without end gets a script error
// instead of going on until the native stack runs out. The call that finds depth_ already at 200
// is refused.
constexpr int maxCallDepth = 200;
// Indexed by a node's sub, which is also cast to ElementClass, so the order here must follow that
// enum.
const char* const elementNames[] = {"item", "character", "word", "paragraph", "text item", "text"};

// Makes a value the current tell target for one scope. The pop sits in the destructor because a
// tell block can also be left by return, exit or an exception, and the outer target must be
// current again in those cases too.
struct TellGuard {
    std::vector<Value>& stack;
    TellGuard(std::vector<Value>& s, Value v) : stack(s) { stack.push_back(std::move(v)); }
    ~TellGuard() { stack.pop_back(); }
};

// Splits epoch seconds into calendar fields in the local time zone. localtime_r writes to the
// struct given to it, so no static buffer is shared between threads.
std::tm localTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Keeps a whole result as an integer while its magnitude is at most maxInteger and otherwise makes
// it a real, so a large sum or product loses precision instead of wrapping. The test has to come
// before the cast, since converting an out-of-range floating value to int64_t is undefined. NaN
// fails the test and stays a real.
Value checkedInteger(long double v) {
    if (std::fabs(v) <= static_cast<long double>(maxInteger)) return Value(static_cast<int64_t>(v));
    return Value(static_cast<double>(v));
}

// Gives the position of the value's class name in the table, which becomes the number of a Class
// constant: a list gives 4. Reordering the table changes those numbers, and the loop bound must
// equal its length. A name that is not listed gives 0, the number of text.
int classConstantNumber(const Value& v) {
    std::string name = v.className();
    static const char* const names[] = {"text", "integer", "real", "number", "list", "record", "boolean", "date", "application", "script", "missing value"};
    for (int i = 0; i < 11; ++i) {
        if (name == names[i]) return i;
    }
    return 0;
}

// Whether `v` holds the list or record at `target`: storing it there would
// make a cycle, which shared ownership never frees.
bool reaches(const Value& v, const void* target) {
    // Only lists and records hold other values, so the search ends at anything else.
    if (!v.isList() && !v.isRecord()) return false;
    NestingGuard guard;
    if (v.isList()) {
        // Compares storage, not content: two separate lists with equal items do not reach each
        // other.
        if (v.listData().get() == target) return true;
        for (const auto& item : v.listData()->items) {
            if (reaches(item, target)) return true;
        }
        return false;
    }
    if (v.recordData().get() == target) return true;
    for (const auto& field : v.recordData()->fields) {
        if (reaches(field.value, target)) return true;
    }
    return false;
}

// A value stored into a list or record that it contains goes in as a copy.
Value storable(Value v, const Value& container) {
    // The address of the shared storage serves as the container's identity. The container must be
    // a list or a record, because whatever is not a list is read as a record here.
    const void* target = container.isList() ? static_cast<const void*>(container.listData().get())
                                            : static_cast<const void*>(container.recordData().get());
    // With x = {1, 2}, `set end of x to x` finds x's own storage at once, so a copy is appended
    // and x becomes {1, 2, {1, 2}}.
    if (reaches(v, target)) return v.deepCopy();
    return v;
}

// Turns each line feed into a carriage return, one byte for one byte, so the length stays the
// same.
std::string withReturns(std::string s) {
    std::replace(s.begin(), s.end(), '\n', '\r');
    return s;
}

}  // namespace

// actions may be null. desktop() then raises a script error for dialogs, keys, activation and
// locations, while shell commands run without it.
Interpreter::Interpreter(const Program& program, State& state, DesktopActions* actions, const ScriptHooks& hooks)
    : program_(program), state_(state), actions_(actions), hooks_(hooks) {}

// Both paths throw, so callers need no code after it. Without a site the exception carries no
// range, and an enclosing exec or eval, if there is one, fills it in.
void Interpreter::fail(const Node* site, int number, const std::string& message) const {
    if (site) throw ScriptException(number, message, site->begin, site->end);
    throw ScriptException(number, message);
}

// `handler` is an index into the program's handler table and must be in range. With no call site
// to point at, a wrong number of arguments is reported without a source range.
Value Interpreter::call(int handler, std::vector<Value> arguments) {
    return invoke(program_.handlers[static_cast<size_t>(handler)], std::move(arguments), nullptr);
}

Value Interpreter::runTopLevel() { return invoke(program_.run, {}, nullptr); }

// Evaluates one expression outside a handler call. The frame is sized for the run handler's
// locals, so that a variable numbered for that handler finds its slot, and it keeps nothing from
// an earlier run.
Value Interpreter::evaluate(const Node* expression) {
    Frame frame;
    frame.locals.resize(static_cast<size_t>(program_.run.localCount));
    return eval(expression, frame);
}

// Runs a handler body in a fresh frame. Arguments fill the first slots in order, so the parameters
// must own slots 0 to n-1 and localCount must cover them. The value is that of an explicit return,
// or else the last result left by the body, which is why result_ is cleared first.
Value Interpreter::invoke(const Handler& handler, std::vector<Value> arguments, const Node* site) {
    // The count must match exactly: no default fills a gap and nothing surplus is dropped.
    // Parameters labelled x and y appear in the message as {x, y}.
    if (arguments.size() != handler.parameters.size()) {
        std::string given = Value::list(arguments).display();
        std::string expected = "{";
        for (size_t i = 0; i < handler.parameters.size(); ++i) expected += (i ? ", " : "") + handler.parameters[i]->label;
        expected += "}";
        fail(site, platform::errors::wrongParameters, given + " doesn\u2019t match the parameters " + expected + " for " + handler.label + ".");
    }
    // Tested before the increment, so a refused call leaves depth_ as it was.
    if (depth_ >= maxCallDepth) fail(site, platform::errors::stackOverflow, "Stack overflow.");
    ++depth_;
    // Lowers the depth on the way out, also when an exception passes through the body.
    struct DepthRelease {
        int& d;
        ~DepthRelease() { --d; }
    } release{depth_};
    Frame frame;
    frame.locals.resize(static_cast<size_t>(handler.localCount));
    for (size_t i = 0; i < arguments.size(); ++i) frame.locals[i] = std::move(arguments[i]);
    result_ = Value();
    // Only Return takes the frame's value; an Exit that gets this far counts as a normal end.
    Flow flow = execBlock(handler.body, frame);
    if (flow == Flow::Return) return std::move(frame.returned);
    return result_.isUndefined() ? Value() : result_;
}

// Stops at the first statement that does not end normally and passes its flow up. That is how exit
// and return skip the rest of the nested blocks until execRepeat or invoke takes them. An empty
// block is Normal and leaves result_ alone.
Interpreter::Flow Interpreter::execBlock(const Node* block, Frame& frame) {
    for (const Node* statement : block->kids) {
        Flow flow = exec(statement, frame);
        if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

// Returns the storage itself, so callers can write through it. The same slot number means a
// different variable depending on the node's global flag, and the table it indexes must already be
// large enough.
Value& Interpreter::slot(const Node* variable, Frame& frame) {
    if (variable->global) return state_.globals[static_cast<size_t>(variable->slot)];
    return frame.locals[static_cast<size_t>(variable->slot)];
}

Value Interpreter::read(const Node* variable, Frame& frame) {
    const Value& v = slot(variable, frame);
    if (v.isUndefined()) fail(variable, platform::errors::variableNotDefined, "The variable " + variable->label + " is not defined.");
    return v;
}

// Counts statements and loop passes, but only when there is a budget. With a budget of 3 the
// fourth step fails. overBudget_ is set before the throw so that execTry lets the error through.
void Interpreter::step(const Node* site) {
    if (hooks_.stepBudget && ++steps_ > *hooks_.stepBudget) {
        overBudget_ = true;
        fail(site, platform::errors::timedOut, "AppleEvent timed out.");
    }
}

// Refuses a size above the budget, while one equal to it passes. Like step, it marks the run as
// over budget, so a try block in the script cannot swallow the error.
void Interpreter::checkSize(size_t size, const Node* site) {
    if (hooks_.sizeBudget && size > *hooks_.sizeBudget) {
        overBudget_ = true;
        fail(site, platform::errors::outOfMemory, "Out of memory.");
    }
}

// Measures text in bytes and a list by its own items, not by what nested lists hold. Other values
// count as 0. The value already exists at this point, so this limits what is passed on rather than
// what is built.
Value Interpreter::sized(Value value, const Node* site) {
    checkSize(value.isText() ? value.text().size() : value.isList() ? value.listData()->items.size() : 0, site);
    return value;
}

// Runs one statement and tells how control leaves it: Normal goes on, Exit looks for the enclosing
// repeat, Return for the enclosing handler. A statement that yields a value leaves it in result_,
// where a later `result` reads it.
Interpreter::Flow Interpreter::exec(const Node* node, Frame& frame) {
    step(node);
    try {
        switch (node->kind) {
        case NodeKind::Block: return execBlock(node, frame);
        case NodeKind::ExprStatement: result_ = eval(node->a, frame); return Flow::Normal;
        case NodeKind::Set: {
            // The right side is evaluated before the target. Nothing is copied deeply, so after
            // `set y to x` with a list in x, both variables share it and a new item set through
            // one shows in the other.
            Value v = eval(node->b, frame);
            result_ = v;
            assign(node->a, std::move(v), frame);
            return Flow::Normal;
        }
        case NodeKind::Copy: {
            // The operands are the other way round from Set: a is the value and b the target. The
            // deep copy gives the target its own lists and records, cut off from the source.
            Value v = eval(node->a, frame).deepCopy();
            result_ = v;
            assign(node->b, std::move(v), frame);
            return Flow::Normal;
        }
        case NodeKind::If:
            // kids holds pairs of condition and block, with a null condition for else. An if, else
            // if and else make six kids, tested at 0, 2 and 4, and the first match runs alone.
            // Testing i + 1 keeps the block's index in range.
            for (size_t i = 0; i + 1 < node->kids.size(); i += 2) {
                if (!node->kids[i] || eval(node->kids[i], frame).asBoolean()) return execBlock(node->kids[i + 1], frame);
            }
            return Flow::Normal;
        case NodeKind::Repeat: return execRepeat(node, frame);
        case NodeKind::Exit: return Flow::Exit;
        case NodeKind::Return:
            // Goes to the frame, not to result_, and the flow tells invoke to take it. A bare
            // return therefore does not pick up the result of an earlier statement.
            frame.returned = node->a ? eval(node->a, frame) : Value();
            return Flow::Return;
        case NodeKind::Try: return execTry(node, frame);
        case NodeKind::Error: {
            // The number is evaluated before the message, and a given message wins over both
            // default wordings. `error number 42` alone reads "An error of type 42 has occurred."
            int number = node->b ? static_cast<int>(eval(node->b, frame).asInteger()) : platform::errors::generic;
            std::string message;
            if (node->a) {
                message = eval(node->a, frame).asText(delimiterText());
            } else if (number == platform::errors::userCanceled) {
                message = "User canceled.";
            } else {
                message = "An error of type " + std::to_string(number) + " has occurred.";
            }
            fail(node, number, message);
        }
        case NodeKind::Tell: {
            // A block with c leaves the tell stack alone, so commands inside it still go to the
            // outer target.
            if (node->c) {
                eval(node->c, frame).asReal();  // a time-out block: its length must still be a number
                return execBlock(node->b, frame);
            }
            // The target expression is evaluated before the push, so a nested tell works out its
            // target while the outer one is still current.
            TellGuard guard(tellTargets_, eval(node->a, frame));
            return execBlock(node->b, frame);
        }
        default:
            result_ = eval(node, frame);
            return Flow::Normal;
        }
    } catch (ScriptException& e) {
        // The innermost node that sees an error without a range supplies its own, and outer nodes
        // leave it alone, so the error points at the smallest known piece of source. The bare
        // throw passes on the same object, changed through the reference.
        if (!e.hasRange()) e.setRange(node->begin, node->end);
        throw;
    }
}

// Runs the repeat forms through one helper, runBody. It returns false when the loop must stop and
// leaves the reason in `out`: Exit ends this loop only and becomes Normal, while Return stays
// Return so that it unwinds to the handler.
Interpreter::Flow Interpreter::execRepeat(const Node* node, Frame& frame) {
    const Node* body = node->kids[0];
    auto runBody = [&](Flow& out) {
        // Charged for each pass on top of the statements inside, so that even a loop with an empty
        // body uses up the budget and can be stopped.
        step(node);
        Flow flow = execBlock(body, frame);
        if (flow == Flow::Exit) {
            out = Flow::Normal;
            return false;
        }
        if (flow == Flow::Return) {
            out = Flow::Return;
            return false;
        }
        return true;
    };
    Flow out = Flow::Normal;
    switch (static_cast<RepeatForm>(node->sub)) {
    case RepeatForm::Forever:
        // Ends only through exit, return or an exception.
        while (runBody(out)) {
        }
        return out;
    case RepeatForm::Times: {
        // The count is read once, before the first pass. Zero or a negative number runs no pass.
        int64_t n = eval(node->a, frame).asInteger();
        for (int64_t i = 0; i < n; ++i) {
            if (!runBody(out)) break;
        }
        return out;
    }
    case RepeatForm::While:
        // The condition is evaluated again before each pass, so the body may not run at all. Until
        // below does the same with the test negated.
        while (eval(node->a, frame).asBoolean()) {
            if (!runBody(out)) break;
        }
        return out;
    case RepeatForm::Until:
        while (!eval(node->a, frame).asBoolean()) {
            if (!runBody(out)) break;
        }
        return out;
    case RepeatForm::FromTo: {
        // Limits and step are evaluated once, so changing them in the body does not affect the
        // loop. The integer loop needs all three to be integers; a single real among them moves
        // the whole loop to reals.
        Value from = eval(node->a, frame).asNumber();
        Value to = eval(node->b, frame).asNumber();
        Value by = node->c ? eval(node->c, frame).asNumber() : Value(int64_t{1});
        if (from.isInteger() && to.isInteger() && by.isInteger()) {
            int64_t step = by.integer();
            if (step == 0) fail(node->c, platform::errors::generic, "The repeat step can\u2019t be zero.");
            // The counter lives in i and is copied to the variable for each pass, so assigning the
            // variable in the body does not change the number of passes. The step's sign picks the
            // comparison: 5 to 1 by -2 gives 5, 3, 1, while 1 to 5 by -1 runs no pass and leaves
            // the variable untouched.
            for (int64_t i = from.integer(); step > 0 ? i <= to.integer() : i >= to.integer(); i += step) {
                slot(node->d, frame) = Value(i);
                if (!runBody(out)) break;
            }
        } else {
            double step = by.asReal();
            if (step == 0) fail(node->c, platform::errors::generic, "The repeat step can\u2019t be zero.");
            double limit = to.asReal();
            // Values come from repeated addition, so rounding carries over from pass to pass: 0 to
            // 1 by 0.1 makes eleven passes, and the last value is 0.9999999999999999.
            for (double i = from.asReal(); step > 0 ? i <= limit : i >= limit; i += step) {
                slot(node->d, frame) = Value(i);
                if (!runBody(out)) break;
            }
        }
        return out;
    }
    case RepeatForm::In: {
        Value source = eval(node->a, frame);
        // The items are copied before the first pass, so a body that adds to or removes from the
        // list being walked changes neither the passes nor their values. Text is walked by
        // characters.
        std::vector<Value> items;
        if (source.isText()) {
            for (auto& c : text::characters(source.text())) items.emplace_back(std::move(c));
        } else {
            items = source.asList().listData()->items;
        }
        for (auto& item : items) {
            // The variable gets the item's value, not a place in the list, so assigning the
            // variable leaves the list as it is.
            slot(node->d, frame) = item;
            if (!runBody(out)) break;
        }
        return out;
    }
    }
    return out;
}

// Runs the guarded block and, on a script error, stores message and number in their targets and
// runs the error block. Without an error block the error ends here quietly. An error raised in the
// error block goes to an outer try, and exit or return inside either block passes up as usual.
Interpreter::Flow Interpreter::execTry(const Node* node, Frame& frame) {
    // Remembered so that the error block starts with the tell targets and call depth that held on
    // entry, however deep the error arose.
    size_t tellDepth = tellTargets_.size();
    int depth = depth_;
    try {
        return execBlock(node->a, frame);
    } catch (ScriptException& e) {
        // An exhausted budget has to end the whole script. If a try could catch it, a loop around
        // that try could go on forever. The flag stays set, so each enclosing try rethrows as
        // well.
        if (overBudget_) throw;
        tellTargets_.resize(tellDepth);
        depth_ = depth;
        if (node->c) assign(node->c, Value(e.message()), frame);
        if (node->d) assign(node->d, Value(static_cast<int64_t>(e.number())), frame);
        if (node->b) return execBlock(node->b, frame);
        return Flow::Normal;
    }
}

// The one delimiter used for joining: the first of a list, or empty text for an empty list. With
// {",", ";"} pieces are joined by a comma, while splitting goes through delimiterList, which keeps
// both.
std::string Interpreter::delimiterText() const {
    const Value& d = state_.delimiters;
    if (d.isList()) return d.listData()->items.empty() ? std::string() : d.listData()->items[0].asText();
    return d.asText();
}

std::vector<std::string> Interpreter::delimiterList() const {
    const Value& d = state_.delimiters;
    std::vector<std::string> out;
    if (d.isList()) {
        for (const auto& v : d.listData()->items) out.push_back(v.asText());
    } else {
        out.push_back(d.asText());
    }
    return out;
}

// Computes a value from the node's operands. It costs no step itself, since the budget is charged
// in exec, and when it returns, result_ is what it was before: only handler calls change it, and
// they put it back.
Value Interpreter::eval(const Node* node, Frame& frame) {
    try {
        switch (node->kind) {
        case NodeKind::Literal: return node->literal;
        case NodeKind::Variable: return read(node, frame);
        case NodeKind::ListLiteral: {
            // Each evaluation makes a new list, so a literal inside a loop does not share its
            // storage with the one from an earlier pass.
            std::vector<Value> items;
            items.reserve(node->kids.size());
            for (const Node* k : node->kids) items.push_back(eval(k, frame));
            return Value::list(std::move(items));
        }
        case NodeKind::RecordLiteral: {
            auto data = std::make_shared<RecordData>();
            // names, labels and kids run in parallel and must have the same length. Field values
            // are evaluated in source order.
            for (size_t i = 0; i < node->kids.size(); ++i) data->fields.push_back({node->names[i], node->labels[i], eval(node->kids[i], frame)});
            return Value(std::move(data));
        }
        case NodeKind::Unary: {
            Value v = eval(node->a, frame);
            // Not is settled first because it needs a boolean, while plus and minus need a number.
            // Minus keeps an integer an integer.
            if (node->op == Op::Not) return Value(!v.asBoolean());
            Value n = v.asNumber();
            if (node->op == Op::Plus) return n;
            if (n.isInteger()) return Value(-n.integer());
            return Value(-n.real());
        }
        case NodeKind::Binary: return evalBinary(node, frame);
        case NodeKind::Coerce: {
            Value v = eval(node->a, frame);
            // sub picks the target class: 0 text, 1 integer, 2 real, 3 number, 4 list, 5 record, 6
            // boolean, anything else date. Record and date accept only values that already have
            // that class.
            switch (node->sub) {
            case 0: return v.isText() ? v : sized(Value(v.asText(delimiterText())), node);
            case 1: return Value(v.asInteger());
            case 2: return Value(v.asReal("real"));
            case 3: return v.asNumber();
            case 4: return v.asList();
            case 5:
                if (!v.isRecord()) throwCantMake(v, "record");
                return v;
            case 6: return Value(v.asBoolean());
            default:
                if (!v.isDate()) throwCantMake(v, "date");
                return v;
            }
        }
        case NodeKind::Property: return evalProperty(node, frame);
        case NodeKind::Element: return evalElement(node, frame);
        // The beginning and end are places to insert at, with no value to read. Writing to them is
        // handled in assign.
        case NodeKind::Position: fail(node, platform::errors::cantGet, "Can\u2019t get " + std::string(node->sub ? "end" : "beginning") + " of " + eval(node->a, frame).display() + ".");
        case NodeKind::Call: {
            std::vector<Value> args;
            args.reserve(node->kids.size());
            for (const Node* k : node->kids) args.push_back(eval(k, frame));
            // A negative slot means the name has no handler. The arguments have already been
            // evaluated by now, so their side effects stand.
            if (node->slot < 0) fail(node, platform::errors::handlerNotFound, "\u00ABscript\u00BB doesn\u2019t understand the \u201C" + node->label + "\u201D message.");
            // invoke overwrites result_, so the caller's value is put back. A call in the middle
            // of an expression thus does not alter what `result` gives in the rest of it.
            Value saved = result_;
            Value r = invoke(program_.handlers[static_cast<size_t>(node->slot)], std::move(args), node);
            result_ = saved;
            return r;
        }
        case NodeKind::Command: return evalCommand(node, frame);
        case NodeKind::AppTerm: {
            // The user's own expressions run first, as they would before the event is sent.
            for (const Node* k : node->kids) {
                // Evaluating a nested application term would fail at once and the error would name
                // that inner term, so it is passed over and this node reports the failure.
                if (k->kind != NodeKind::AppTerm) eval(k, frame);
            }
            fail(node, platform::errors::cantGet, "Can\u2019t get application \"" + std::string(applicationDisplayName(node->name)) + "\".");
        }
        case NodeKind::Application: return Value(ApplicationRef{eval(node->a, frame).asText()});
        // Gives the innermost tell target, or the script when no tell block is active.
        case NodeKind::Me: return tellTargets_.empty() ? Value(ScriptRef{}) : tellTargets_.back();
        case NodeKind::Result: return result_.isUndefined() ? Value() : result_;
        case NodeKind::Delimiters: return state_.delimiters;
        default: fail(node, platform::errors::generic, "Internal error: a statement used as a value.");
        }
    } catch (ScriptException& e) {
        // Conversions such as asNumber know no source position, so the expression that asked for
        // one adds its range here.
        if (!e.hasRange()) e.setRange(node->begin, node->end);
        throw;
    }
}

Value Interpreter::evalBinary(const Node* node, Frame& frame) {
    // And and Or leave the right side unevaluated when the left decides, so `x is not 0 and 10 / x
    // > 1` does not divide when x is 0. The other operators evaluate both sides, left first.
    if (node->op == Op::And) return Value(eval(node->a, frame).asBoolean() && eval(node->b, frame).asBoolean());
    if (node->op == Op::Or) return Value(eval(node->a, frame).asBoolean() || eval(node->b, frame).asBoolean());
    Value a = eval(node->a, frame);
    Value b = eval(node->b, frame);
    // Text is searched ignoring case. A list is searched for an equal item or, when given a list,
    // for an unbroken run: {1, 2, 3} contains {2, 3} but not {1, 3}. A record must have each field
    // of the other with an equal value.
    auto contains = [](const Value& container, const Value& item) -> bool {
        if (container.isText()) return text::containsIgnoringCase(container.text(), item.asText());
        if (container.isList()) {
            const auto& items = container.listData()->items;
            if (!item.isList()) {
                return std::any_of(items.begin(), items.end(), [&](const Value& v) { return equalValues(v, item); });
            }
            const auto& sub = item.listData()->items;
            // An empty list counts as contained in any list, an empty one included.
            if (sub.empty()) return true;
            // The bound is a sum because the sizes are unsigned: items.size() - sub.size() would
            // wrap when sub is longer.
            for (size_t i = 0; i + sub.size() <= items.size(); ++i) {
                bool all = true;
                for (size_t k = 0; k < sub.size() && all; ++k) all = equalValues(items[i + k], sub[k]);
                if (all) return true;
            }
            return false;
        }
        if (container.isRecord() && item.isRecord()) {
            for (const auto& f : item.recordData()->fields) {
                const Value* v = container.recordData()->find(f.key);
                if (!v || !equalValues(*v, f.value)) return false;
            }
            return true;
        }
        throwCantMake(container, "list");
    };
    // Serves both `starts with` and `ends with`. A prefix that is no list counts as a list of one.
    // For {1, 2, 3} ends with {2, 3}, the offset is 3 - 2 = 1, so the last two items are compared.
    auto startsWith = [](const Value& s, const Value& prefix, bool atEnd) -> bool {
        if (s.isText()) {
            return atEnd ? text::endsWithIgnoringCase(s.text(), prefix.asText()) : text::startsWithIgnoringCase(s.text(), prefix.asText());
        }
        if (s.isList()) {
            const auto& items = s.listData()->items;
            std::vector<Value> sub = prefix.isList() ? prefix.listData()->items : std::vector<Value>{prefix};
            // Has to return before the offset is computed, because the unsigned subtraction would
            // wrap for a longer sub.
            if (sub.size() > items.size()) return false;
            size_t offset = atEnd ? items.size() - sub.size() : 0;
            for (size_t k = 0; k < sub.size(); ++k) {
                if (!equalValues(items[offset + k], sub[k])) return false;
            }
            return true;
        }
        throwCantMake(s, "list");
    };
    // The left operand chooses the comparison. Text on the left compares as text ignoring case,
    // two dates compare by seconds, and everything else compares as reals, so "10" < 9 is a text
    // comparison and 9 < "10" a numeric one.
    auto compare = [](const Value& x, const Value& y) -> int {
        if (x.isText()) return text::compareIgnoringCase(x.text(), y.asText());
        if (x.isDate() && y.isDate()) return x.date().seconds < y.date().seconds ? -1 : (x.date().seconds > y.date().seconds ? 1 : 0);
        double p = x.asReal();
        double q = y.asReal();
        return p < q ? -1 : (p > q ? 1 : 0);
    };
    switch (node->op) {
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply: {
        // Dates count in whole seconds: date minus date gives an integer, and date plus 86400
        // gives a date 24 hours on. Only a date on the left is treated this way.
        if (a.isDate() && (node->op == Op::Add || node->op == Op::Subtract)) {
            if (b.isDate() && node->op == Op::Subtract) return Value(a.date().seconds - b.date().seconds);
            int64_t delta = b.asInteger();
            return Value(DateValue{a.date().seconds + (node->op == Op::Add ? delta : -delta)});
        }
        Value x = a.asNumber();
        Value y = b.asNumber();
        // Worked out in long double because signed overflow in int64_t is undefined;
        // checkedInteger then chooses integer or real. One real operand is enough to make the
        // result real.
        if (x.isInteger() && y.isInteger()) {
            long double p = static_cast<long double>(x.integer());
            long double q = static_cast<long double>(y.integer());
            return checkedInteger(node->op == Op::Add ? p + q : node->op == Op::Subtract ? p - q : p * q);
        }
        double p = x.asReal();
        double q = y.asReal();
        return Value(node->op == Op::Add ? p + q : node->op == Op::Subtract ? p - q : p * q);
    }
    case Op::Divide: {
        // Division gives a real even for 6 / 3. Zero is caught first, since a floating division
        // would quietly give infinity or NaN.
        double q = b.asNumber().asReal();
        if (q == 0) fail(node, platform::errors::divideByZero, "Can\u2019t divide " + a.display() + " by zero.");
        return Value(a.asNumber().asReal() / q);
    }
    case Op::Div:
    case Op::Mod: {
        Value x = a.asNumber();
        Value y = b.asNumber();
        // Guards both branches: integer division by zero is undefined in C++, and the real one
        // would give infinity or NaN.
        if (y.asReal() == 0) fail(node, platform::errors::divideByZero, "Can\u2019t divide " + a.display() + " by zero.");
        if (x.isInteger() && y.isInteger()) {
            // Both operators truncate toward zero, so the remainder takes the sign of the left
            // side: -7 div 2 is -3 and -7 mod 2 is -1.
            return Value(node->op == Op::Div ? x.integer() / y.integer() : x.integer() % y.integer());
        }
        double p = x.asReal();
        double q = y.asReal();
        // Follows the integer rule for reals: 7.5 div 2 truncates 3.75 to the integer 3, and 7.5
        // mod 2 leaves 1.5.
        if (node->op == Op::Div) return checkedInteger(std::trunc(p / q));
        return Value(std::fmod(p, q));
    }
    case Op::Power: return Value(std::pow(a.asNumber().asReal(), b.asNumber().asReal()));
    case Op::Concat: {
        // The left operand decides the kind of result. Text on the left gives text, two records
        // merge, and everything else becomes a list, so "a" & 1 is text while 1 & "a" is a list of
        // two items.
        if (a.isText()) {
            if (b.isRecord()) throwCantMake(b, "text");
            // One buffer of the result's length, written once.
            auto joined = [&](const std::string& tail) {
                // Checked before the buffer is reserved, so a result over the budget never takes
                // up the memory.
                checkSize(a.text().size() + tail.size(), node);
                std::string out;
                out.reserve(a.text().size() + tail.size());
                out.append(a.text()).append(tail);
                return Value(std::move(out));
            };
            return b.isText() ? joined(b.text()) : joined(b.asText(delimiterText()));
        }
        if (a.isRecord() && b.isRecord()) {
            // Starts from a copy, so the left record stays unchanged, and its fields win over
            // those with the same key: {x:1} & {x:2, y:3} gives {x:1, y:3}.
            auto data = std::make_shared<RecordData>(*a.recordData());
            for (const auto& f : b.recordData()->fields) {
                if (!data->find(f.key)) data->fields.push_back(f);
            }
            return Value(std::move(data));
        }
        // The items are copied, so neither operand changes. A list on the right is spliced in one
        // level deep: {1, 2} & {3, {4}} gives {1, 2, 3, {4}}. Growing a list this way copies it
        // each time, while setting its end adds in place.
        std::vector<Value> items = a.asList().listData()->items;
        Value tail = b.asList();
        items.insert(items.end(), tail.listData()->items.begin(), tail.listData()->items.end());
        return sized(Value::list(std::move(items)), node);
    }
    case Op::Equal: return Value(equalValues(a, b));
    case Op::NotEqual: return Value(!equalValues(a, b));
    case Op::Less: return Value(compare(a, b) < 0);
    case Op::LessEqual: return Value(compare(a, b) <= 0);
    case Op::Greater: return Value(compare(a, b) > 0);
    case Op::GreaterEqual: return Value(compare(a, b) >= 0);
    case Op::Contains: return Value(contains(a, b));
    case Op::NotContains: return Value(!contains(a, b));
    // The same test with the sides swapped: `2 is in {1, 2}` asks whether b contains a.
    case Op::IsIn: return Value(contains(b, a));
    case Op::NotIn: return Value(!contains(b, a));
    case Op::StartsWith: return Value(startsWith(a, b, false));
    case Op::NotStartsWith: return Value(!startsWith(a, b, false));
    case Op::EndsWith: return Value(startsWith(a, b, true));
    case Op::NotEndsWith: return Value(!startsWith(a, b, true));
    default: fail(node, platform::errors::generic, "Internal error: unknown operator.");
    }
}

Value Interpreter::evalProperty(const Node* node, Frame& frame) {
    Value container = eval(node->a, frame);
    // A record's own field comes before the built-in properties, so a record with a field named
    // length yields that field and not its number of fields.
    if (container.isRecord()) {
        if (const Value* v = container.recordData()->find(node->name)) return *v;
    }
    const std::string& name = node->name;
    if (name == "contents") return container;
    if (name == "class") return Value(Constant{Constant::Kind::Class, classConstantNumber(container)});
    if (name == "length") {
        // Counts characters, which can be fewer than the bytes of the string.
        if (container.isText()) return Value(static_cast<int64_t>(text::characterCount(container.text())));
        if (container.isList()) return Value(static_cast<int64_t>(container.listData()->items.size()));
        if (container.isRecord()) return Value(static_cast<int64_t>(container.recordData()->fields.size()));
    }
    if (container.isList() && (name == "rest" || name == "reverse")) {
        // Works on a copy, so the list itself keeps its order and items. For {1, 2, 3} rest gives
        // {2, 3}, and the rest of an empty list is an empty list, not an error.
        std::vector<Value> items = container.listData()->items;
        if (name == "reverse") {
            std::reverse(items.begin(), items.end());
        } else if (!items.empty()) {
            items.erase(items.begin());
        }
        return Value::list(std::move(items));
    }
    if (name == "quoted form") {
        // Makes the text a single word for a POSIX shell. Nothing can be escaped between single
        // quotes, so a quote inside closes them, adds an escaped quote and opens them again: it's
        // becomes 'it'\''s'. Empty text becomes ''.
        std::string s = container.asText(delimiterText());
        std::string out = "'";
        for (char c : s) {
            if (c == '\'') out += "'\\''";
            else out.push_back(c);
        }
        return Value(out + "'");
    }
    if (container.isDate()) {
        // The C library counts years from 1900 and months and weekdays from 0, so the additions
        // make January 1 and Sunday 1. `time` is the clock reading in seconds: 01:02:03 gives 3600
        // + 120 + 3 = 3723.
        std::tm tm = localTime(container.date().seconds);
        if (name == "year") return Value(static_cast<int64_t>(tm.tm_year + 1900));
        if (name == "month") return Value(Constant{Constant::Kind::Month, tm.tm_mon + 1});
        if (name == "day") return Value(static_cast<int64_t>(tm.tm_mday));
        if (name == "weekday") return Value(Constant{Constant::Kind::Weekday, tm.tm_wday + 1});
        if (name == "time") return Value(static_cast<int64_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec));
        if (name == "hours") return Value(static_cast<int64_t>(tm.tm_hour));
        if (name == "minutes") return Value(static_cast<int64_t>(tm.tm_min));
        if (name == "seconds") return Value(static_cast<int64_t>(tm.tm_sec));
        if (name == "date string" || name == "time string") {
            // Cuts the date's text at the first " at ", four characters long: the date stands
            // before it and the time after it. Text without it falls through to the error below.
            std::string full = container.asText();
            size_t at = full.find(" at ");
            if (at != std::string::npos) return Value(name == "date string" ? full.substr(0, at) : full.substr(at + 4));
        }
    }
    if (container.isApplication() && name == "name") return Value(container.application().name);
    fail(node, platform::errors::cantGet, "Can\u2019t get " + node->label + " of " + container.display() + ".");
}

// Finds one piece or a range by byte position, without making a value for each piece as
// evalElement does. It returns nullopt for what it leaves to that slower path: words, paragraphs,
// several delimiters and `every`. No operand is evaluated before a nullopt, so index expressions
// do not run twice. Both paths must agree on their results.
std::optional<Value> Interpreter::textPiece(const Node* node, Frame& frame, const Value& container,
                                           const std::function<std::string(const std::string&)>& describe) {
    auto cls = static_cast<ElementClass>(node->sub);
    auto mode = static_cast<ElementMode>(node->mode);
    std::string delimiter;
    if (cls == ElementClass::TextItem) {
        auto delimiters = delimiterList();
        if (delimiters.size() > 1) return std::nullopt;
        // An empty delimiter, whether from an empty list or empty text, makes each character a
        // piece.
        if (!delimiters.empty()) delimiter = std::move(delimiters[0]);
    } else if (cls != ElementClass::Item && cls != ElementClass::Character && cls != ElementClass::Text) {
        return std::nullopt;
    }
    // Kept in a local because s refers into it for the rest of the method. A number is read
    // through its text.
    const Value source = container.isText() ? container : Value(container.asText());
    const std::string& s = source.text();
    // An empty text still has one (empty) text item.
    if (cls == ElementClass::TextItem && delimiter.empty() && s.empty()) return std::nullopt;
    using Range = std::pair<size_t, size_t>;
    // Wrapped in a lambda because counting goes through the text; a positive index never needs it.
    auto count = [&] { return static_cast<int64_t>(text::pieceCount(s, delimiter)); };
    // Turns a script index into a byte range whose end is exclusive. Negative indexes count from
    // the back: of 5 pieces, -1 is 5 - 1 + 1 = 5. Zero and positions outside the text end in an
    // error that quotes the index as given.
    auto at = [&](const Value& indexValue) -> Range {
        const int64_t i = indexValue.asInteger();
        if (i != 0) {
            const int64_t p = i > 0 ? i : count() + i + 1;
            if (p >= 1) {
                if (auto range = text::pieceAt(s, delimiter, static_cast<size_t>(p - 1))) return *range;
            }
        }
        fail(node, platform::errors::cantGet, describe(std::to_string(i)));
    };
    // Takes a position from 0 that must exist, since the lookup is used unchecked. -1 means there
    // are no pieces.
    auto nth = [&](int64_t n) -> Range {
        if (n < 0) fail(node, platform::errors::cantGet, describe("1"));
        return *text::pieceAt(s, delimiter, static_cast<size_t>(n));
    };
    auto single = [&](Range r) { return Value(s.substr(r.first, r.second - r.first)); };
    switch (mode) {
    case ElementMode::Index: return single(at(eval(node->b, frame)));
    case ElementMode::First: return single(at(Value(int64_t{1})));
    case ElementMode::Last: return single(at(Value(int64_t{-1})));
    // Five pieces give 6 / 2 - 1 = 2, the third; four give 1, the earlier of the two in the
    // middle; none gives -1, which nth refuses.
    case ElementMode::Middle: return single(nth((count() + 1) / 2 - 1));
    case ElementMode::Some: {
        const int64_t n = count();
        return single(nth(n == 0 ? -1 : static_cast<int64_t>(std::rand() % n)));
    }
    case ElementMode::Range: {
        Value fromValue = eval(node->b, frame);
        Value toValue = eval(node->c, frame);
        Range first = at(fromValue);
        Range last = at(toValue);
        // A backwards range is turned round, so characters 4 thru 2 gives the same list as
        // characters 2 thru 4.
        if (first.first > last.first) std::swap(first, last);
        // A text range is cut out as one string: text 2 thru 4 of "hello" is "ell", while
        // characters 2 thru 4 goes on to build a list of three.
        if (cls == ElementClass::Text) return Value(s.substr(first.first, last.second - first.first));
        std::vector<Value> out;
        // Moves from piece to piece by byte position. In "a,b,c" the piece (0, 1) is followed by
        // (2, 3) and then (4, 5), where find gives npos and min clamps it to the text's end.
        for (Range r = first;;) {
            out.push_back(single(r));
            if (r.first >= last.first) break;
            if (delimiter.empty()) {
                r.first = r.second;
                text::decode(s, r.second);
            } else {
                r.first = r.second + delimiter.size();
                r.second = std::min(s.find(delimiter, r.first), s.size());
            }
        }
        return Value::list(std::move(out));
    }
    case ElementMode::Every: break;
    }
    return std::nullopt;
}

// Gathers the elements and then picks by mode, after textPiece has had its chance with text and
// numbers. For items of a list, `elements` points at the list's own storage instead of the pool,
// so `container` has to live until the picked values have been copied out.
Value Interpreter::evalElement(const Node* node, Frame& frame) {
    auto cls = static_cast<ElementClass>(node->sub);
    auto mode = static_cast<ElementMode>(node->mode);
    const char* className = elementNames[node->sub];
    if (!node->a) fail(node, platform::errors::cantGet, "Can\u2019t get " + std::string(className) + ".");
    Value container = eval(node->a, frame);
    auto describe = [&](const std::string& index) {
        return "Can\u2019t get " + std::string(className) + " " + index + " of " + container.display() + ".";
    };
    if (mode != ElementMode::Every && (container.isText() || (cls != ElementClass::Item && container.isNumber()))) {
        if (auto piece = textPiece(node, frame, container, describe)) return std::move(*piece);
    }
    std::vector<Value> pool;
    const std::vector<Value>* elements = &pool;
    auto fromStrings = [&](std::vector<std::string> parts) {
        pool.reserve(parts.size());
        for (auto& p : parts) pool.emplace_back(std::move(p));
    };
    if (cls == ElementClass::Item && container.isList()) {
        elements = &container.listData()->items;
    } else if (container.isText() || (cls != ElementClass::Item && (container.isNumber()))) {
        std::string s = container.asText();
        switch (cls) {
        case ElementClass::Item:
        case ElementClass::Character:
        case ElementClass::Text: fromStrings(text::characters(s)); break;
        case ElementClass::Word: fromStrings(text::words(s)); break;
        case ElementClass::Paragraph: fromStrings(text::paragraphs(s)); break;
        case ElementClass::TextItem: {
            auto delimiters = delimiterList();
            if (delimiters.size() == 1 || delimiters.empty()) {
                std::string d = delimiters.empty() ? std::string() : delimiters[0];
                fromStrings(d.empty() ? text::characters(s) : text::split(s, d));
                if (d.empty() && s.empty()) pool.emplace_back(std::string());
            } else {
                std::vector<std::string> parts;
                size_t start = 0;
                size_t i = 0;
                // Cuts at whichever delimiter comes first. On a tie the one listed earlier wins,
                // as a later one must be strictly nearer: {", ", ","} cuts "a, b,c" into a, b and
                // c, while the reverse order leaves a space before the b.
                while (i <= s.size()) {
                    size_t hit = std::string::npos;
                    size_t length = 0;
                    for (const auto& d : delimiters) {
                        // Empty text is found at every position with length 0, so i would never
                        // move on and the loop would not end.
                        if (d.empty()) continue;
                        size_t f = s.find(d, i);
                        if (f != std::string::npos && (hit == std::string::npos || f < hit)) hit = f, length = d.size();
                    }
                    if (hit == std::string::npos) break;
                    parts.push_back(s.substr(start, hit - start));
                    start = i = hit + length;
                }
                // Added even when nothing was cut, so there is one part more than there are cuts,
                // and a delimiter at the very end leaves a last empty part.
                parts.push_back(s.substr(start));
                fromStrings(std::move(parts));
            }
            break;
        }
        }
    } else {
        // The index is evaluated here only so that the message can name it.
        if (mode == ElementMode::Index && node->b) fail(node, platform::errors::cantGet, describe(eval(node->b, frame).display()));
        fail(node, platform::errors::cantGet, "Can\u2019t get every " + std::string(className) + " of " + container.display() + ".");
    }
    const int64_t count = static_cast<int64_t>(elements->size());
    // Gives a position from 1 to count. With 4 elements, -1 becomes 4 and -5 becomes 0, which is
    // refused. The message quotes the index the script gave, not the converted one.
    auto position = [&](const Value& indexValue) -> int64_t {
        int64_t i = indexValue.asInteger();
        int64_t p = i < 0 ? count + i + 1 : i;
        if (i == 0 || p < 1 || p > count) fail(node, platform::errors::cantGet, describe(std::to_string(i)));
        return p;
    };
    auto single = [&](int64_t p) -> Value { return (*elements)[static_cast<size_t>(p - 1)]; };
    switch (mode) {
    case ElementMode::Index: return single(position(eval(node->b, frame)));
    case ElementMode::First:
        if (count == 0) fail(node, platform::errors::cantGet, describe("1"));
        return single(1);
    case ElementMode::Last:
        if (count == 0) fail(node, platform::errors::cantGet, describe("-1"));
        return single(count);
    case ElementMode::Middle:
        if (count == 0) fail(node, platform::errors::cantGet, describe("1"));
        // Picks the third of 5 and the second of 4, the same choice textPiece makes.
        return single((count + 1) / 2);
    case ElementMode::Some:
        if (count == 0) fail(node, platform::errors::cantGet, describe("1"));
        return single(1 + static_cast<int64_t>(std::rand() % count));
    case ElementMode::Every:
        if (cls == ElementClass::Text) return Value(container.asText());
        return Value::list(*elements);
    case ElementMode::Range: {
        Value fromValue = eval(node->b, frame);
        Value toValue = eval(node->c, frame);
        int64_t from = position(fromValue);
        int64_t to = position(toValue);
        if (from > to) std::swap(from, to);
        if (cls == ElementClass::Text) {
            std::string out;
            for (int64_t i = from; i <= to; ++i) out += (*elements)[static_cast<size_t>(i - 1)].text();
            return Value(std::move(out));
        }
        // Both ends are inclusive and count from 1, so `to` is already the exclusive end for an
        // iterator: items 2 thru 3 run from begin + 1 to begin + 3.
        std::vector<Value> out(elements->begin() + (from - 1), elements->begin() + to);
        return Value::list(std::move(out));
    }
    }
    return Value();
}

// Stores a value in a variable, a pattern of targets, the delimiters, or a place inside a list or
// record. Lists and records are changed in place, so each variable that shares one sees the
// change. Other targets raise a script error.
void Interpreter::assign(const Node* target, Value value, Frame& frame) {
    switch (target->kind) {
    case NodeKind::Variable: slot(target, frame) = std::move(value); return;
    case NodeKind::Delimiters:
        // Keeps the delimiters either as text or as a list, the two shapes the readers handle, so
        // a value that cannot become text fails here and not at a later join.
        if (!value.isList()) value = Value(value.asText());
        state_.delimiters = std::move(value);
        return;
    case NodeKind::ListLiteral: {
        // Assigns by position and calls itself, so patterns can nest: {x, {y, z}} takes {1, {2,
        // 3}}. Surplus values are ignored. With too few, the targets before the gap have already
        // been set when the error is raised.
        Value list = value.asList();
        const auto& items = list.listData()->items;
        for (size_t i = 0; i < target->kids.size(); ++i) {
            if (i >= items.size()) {
                fail(target, platform::errors::cantGet, "Can\u2019t get item " + std::to_string(i + 1) + " of " + list.display() + ".");
            }
            assign(target->kids[i], items[i], frame);
        }
        return;
    }
    case NodeKind::Property: {
        Value container = eval(target->a, frame);
        if (container.isRecord()) {
            // Only a field the record already has can be set; assignment does not add one.
            if (Value* field = container.recordData()->find(target->name)) {
                *field = storable(std::move(value), container);
                return;
            }
        }
        fail(target, platform::errors::cantSet, "Can\u2019t set " + target->label + " of " + container.display() + " to " + value.display() + ".");
    }
    case NodeKind::Position: {
        Value container = eval(target->a, frame);
        if (!container.isList()) fail(target, platform::errors::cantSet, "Can\u2019t set " + std::string(target->sub ? "end" : "beginning") + " of " + container.display() + " to " + value.display() + ".");
        value = storable(std::move(value), container);
        auto& items = container.listData()->items;
        // Adding at the end is cheap, while inserting at the front moves all items.
        if (target->sub) items.push_back(std::move(value));
        else items.insert(items.begin(), std::move(value));
        return;
    }
    case NodeKind::Element: {
        // An element without a container is evaluated itself, which raises its own error.
        Value container = eval(target->a ? target->a : target, frame);
        auto mode = static_cast<ElementMode>(target->mode);
        if (container.isList() && static_cast<ElementClass>(target->sub) == ElementClass::Item) {
            auto& items = container.listData()->items;
            int64_t count = static_cast<int64_t>(items.size());
            // Last is written as -1 so that the next line turns it into count. In an empty list
            // none of the positions passes the range check.
            int64_t i = mode == ElementMode::Last ? -1 : mode == ElementMode::Middle ? (count + 1) / 2 : mode == ElementMode::Index ? eval(target->b, frame).asInteger() : 1;
            int64_t p = i < 0 ? count + i + 1 : i;
            if (i != 0 && p >= 1 && p <= count) {
                items[static_cast<size_t>(p - 1)] = storable(std::move(value), container);
                return;
            }
            fail(target, platform::errors::cantSet, "Can\u2019t set item " + std::to_string(i) + " of " + container.display() + " to " + value.display() + ".");
        }
        fail(target, platform::errors::cantSet, "Can\u2019t set " + std::string(elementNames[target->sub]) + " of " + container.display() + " to " + value.display() + ".");
    }
    default:
        // Evaluated first so that an error of the target's own is reported in preference to the
        // general one.
        eval(target, frame);
        fail(target, platform::errors::cantSet, "Can\u2019t set that.");
    }
}

DesktopActions& Interpreter::desktop(const Node* site) {
    if (!actions_) fail(site, platform::errors::noUserInteraction, "No user interaction allowed.");
    return *actions_;
}

// Looks at the innermost tell target only, so another application's tell block nested inside hides
// System Events. It runs before the command's operands are evaluated, so a refused command has had
// no side effects.
void Interpreter::requireSystemEvents(const Node* site, const char* command) {
    if (!tellTargets_.empty() && tellTargets_.back().isApplication() &&
        text::equalsIgnoringCase(tellTargets_.back().application().name, "System Events")) {
        return;
    }
    std::string target = tellTargets_.empty() ? "\u00ABscript\u00BB" : tellTargets_.back().display();
    fail(site, platform::errors::handlerNotFound, target + " doesn\u2019t understand the \u201C" + command + "\u201D message.");
}

// Takes one modifier or a list of them and combines their bits, so duplicates do no harm: command
// and shift give 1 | 2 = 3. An empty list gives no modifiers.
Modifiers Interpreter::modifiers(const Value& v, const Node* site) {
    Modifiers m = ModifierNone;
    std::vector<Value> items = v.isList() ? v.listData()->items : std::vector<Value>{v};
    for (const auto& item : items) {
        if (!item.isConstant() || item.constant().kind != Constant::Kind::Modifier) {
            fail(site, platform::errors::cantMakeType, "Can\u2019t make " + item.display() + " into type constant.");
        }
        // Indexed by the constant's number, so the order must follow the numbering of the Modifier
        // constants. Other kinds of constant have been refused above.
        static const Modifiers bits[] = {ModifierCommand, ModifierShift, ModifierOption, ModifierControl};
        m |= bits[item.constant().number];
    }
    return m;
}

// Builds the request, shows it and turns the reply into a record. The buttons must be settled
// before the default and cancel buttons, which are looked up among them.
Value Interpreter::evalDialog(const Node* node, Frame& frame, bool alert) {
    DialogRequest request;
    request.kind = alert ? DialogRequest::Kind::Alert : DialogRequest::Kind::Dialog;
    request.text = eval(node->a, frame).asText(delimiterText());
    // An absent parameter gives nullopt, which differs from empty text: an empty default answer
    // still gives the dialog a text field.
    auto text = [&](Param p) -> std::optional<std::string> {
        if (Node* n = node->param(p)) return eval(n, frame).asText(delimiterText());
        return std::nullopt;
    };
    if (auto v = text(Param::Message)) request.message = *v;
    if (auto v = text(Param::Title)) request.title = *v;
    if (auto v = text(Param::Icon)) request.icon = *v;
    if (auto v = text(Param::As)) request.alertStyle = *v;
    if (auto v = text(Param::DefaultAnswer)) request.defaultAnswer = *v;
    if (Node* n = node->param(Param::HiddenAnswer)) request.hiddenAnswer = eval(n, frame).asBoolean();
    if (Node* n = node->param(Param::GivingUpAfter)) request.givingUpAfter = eval(n, frame).asReal();
    Node* buttonsNode = node->param(Param::Buttons);
    if (buttonsNode) {
        Value list = eval(buttonsNode, frame).asList();
        for (const auto& b : list.listData()->items) request.buttons.push_back(b.asText());
        if (request.buttons.size() > 3) fail(buttonsNode, -50, "Parameter error.");
    } else if (alert) {
        request.buttons = {"OK"};
    } else {
        // Only a plain dialog without its own buttons gets a cancel button by default. With
        // buttons from the script, or in an alert, no button cancels unless the script names one.
        request.buttons = {"Cancel", "OK"};
        request.defaultButton = "OK";
        request.cancelButton = "Cancel";
    }
    // Accepts a number counted from 1 or an exact name, and yields the name so that it can be
    // compared with the reply. For {"No", "Yes"}, 2 gives "Yes", while 0 and 3 fail.
    auto button = [&](Param p) -> std::optional<std::string> {
        Node* n = node->param(p);
        if (!n) return std::nullopt;
        Value v = eval(n, frame);
        if (v.isNumber()) {
            int64_t i = v.asInteger();
            if (i < 1 || i > static_cast<int64_t>(request.buttons.size())) fail(n, -50, "Parameter error.");
            return request.buttons[static_cast<size_t>(i - 1)];
        }
        std::string name = v.asText();
        if (std::find(request.buttons.begin(), request.buttons.end(), name) == request.buttons.end()) fail(n, -50, "Parameter error.");
        return name;
    };
    if (auto b = button(Param::DefaultButton)) request.defaultButton = b;
    if (auto b = button(Param::CancelButton)) request.cancelButton = b;

    DialogReply reply = desktop(node).showDialog(request);
    // Cancelling is an error, not an answer, so it ends the script unless a try catches it. A
    // dialog that ran out of time does not count as cancelled, whatever its button field holds.
    if (!reply.gaveUp && request.cancelButton && reply.button == *request.cancelButton) {
        fail(node, platform::errors::userCanceled, "User canceled.");
    }
    auto data = std::make_shared<RecordData>();
    data->fields.push_back({"button returned", "button returned", Value(reply.gaveUp ? std::string() : reply.button)});
    // The optional fields exist only when the script asked for them; reading one that is absent
    // raises an error in evalProperty.
    if (request.defaultAnswer && !alert) data->fields.push_back({"text returned", "text returned", Value(reply.text)});
    if (request.givingUpAfter) data->fields.push_back({"gave up", "gave up", Value(reply.gaveUp)});
    return Value(std::move(data));
}

Value Interpreter::evalShell(const Node* node, Frame& frame) {
    std::string command = eval(node->a, frame).asText(delimiterText());
    // Goes through the desktop object when there is one, so that a subclass's override takes
    // effect.
    ShellResult r = actions_ ? actions_->doShellScript(command) : ShellCommand::run(command);
    // Drops a single trailing line feed, as most commands end their output with one, and keeps
    // further blank lines as returns.
    auto trimmed = [](std::string s) {
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return withReturns(std::move(s));
    };
    // The exit status becomes the error number, so a script's error block can tell failures apart.
    // The message comes from the error output, and standard output is not passed on in this case.
    if (r.status != 0) {
        std::string message = trimmed(r.errorOutput);
        if (message.empty()) message = "The command exited with a non-zero status.";
        fail(node, r.status, message);
    }
    return Value(trimmed(std::move(r.output)));
}

Value Interpreter::evalCommand(const Node* node, Frame& frame) {
    switch (static_cast<Command>(node->sub)) {
    case Command::DisplayDialog: return evalDialog(node, frame, false);
    case Command::DisplayAlert: return evalDialog(node, frame, true);
    case Command::Keystroke: {
        requireSystemEvents(node, "keystroke");
        std::string s = eval(node->a, frame).asText(delimiterText());
        Modifiers m = node->param(Param::Using) ? modifiers(eval(node->param(Param::Using), frame), node) : ModifierNone;
        desktop(node).keystroke(s, m);
        return Value();
    }
    case Command::KeyCode: {
        requireSystemEvents(node, "key code");
        Value codes = eval(node->a, frame);
        Modifiers m = node->param(Param::Using) ? modifiers(eval(node->param(Param::Using), frame), node) : ModifierNone;
        // A list sends its keys in order with the same modifiers. Each code is checked just before
        // it is sent, so {36, 200} presses 36 and then fails.
        std::vector<Value> items = codes.isList() ? codes.listData()->items : std::vector<Value>{codes};
        for (const auto& code : items) {
            int64_t c = code.asInteger();
            if (c < 0 || c > 127) fail(node, -50, "Parameter error.");
            desktop(node).keyCode(static_cast<int>(c), m);
        }
        return Value();
    }
    case Command::Activate: {
        // Without an operand the innermost tell target is meant, and text is taken as an
        // application's name. Activating the script itself is accepted and does nothing.
        Value target = node->a ? eval(node->a, frame) : (tellTargets_.empty() ? Value(ScriptRef{}) : tellTargets_.back());
        if (target.isText()) target = Value(ApplicationRef{target.text()});
        if (target.isApplication()) desktop(node).activate(target.application().name);
        else if (!target.isScript()) fail(node, platform::errors::handlerNotFound, target.display() + " doesn\u2019t understand the \u201Cactivate\u201D message.");
        return Value();
    }
    case Command::OpenLocation: {
        std::string url = eval(node->a, frame).asText(delimiterText());
        desktop(node).openLocation(url);
        return Value();
    }
    case Command::DoShellScript: return evalShell(node, frame);
    case Command::Delay: {
        double seconds = node->a ? eval(node->a, frame).asReal() : 0;
        // NaN needs its own test because it compares false with everything and would slip past `<
        // 0`.
        if (std::isnan(seconds) || seconds < 0) seconds = 0;
        if (hooks_.sleep) hooks_.sleep(seconds);
        return Value();
    }
    case Command::Log: {
        Value v = eval(node->a, frame);
        if (hooks_.log) hooks_.log(v.isText() ? v.text() : v.display());
        return Value();
    }
    case Command::CurrentDate: {
        // The hook can replace the system clock. Fractions of a second are dropped, since dates
        // hold whole seconds.
        auto now = hooks_.now ? hooks_.now() : std::chrono::system_clock::now();
        return Value(DateValue{std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()});
    }
    case Command::Count: {
        // Counts direct members only, so {1, {2, 3}} gives 2. Unlike `length`, it is not affected
        // by a record's own field names.
        Value v = eval(node->a, frame);
        if (v.isText()) return Value(static_cast<int64_t>(text::characterCount(v.text())));
        if (v.isList()) return Value(static_cast<int64_t>(v.listData()->items.size()));
        if (v.isRecord()) return Value(static_cast<int64_t>(v.recordData()->fields.size()));
        fail(node, platform::errors::cantGet, "Can\u2019t get count of " + v.display() + ".");
    }
    case Command::Get: return eval(node->a, frame);
    case Command::QuotedForm: break;
    }
    // Reached by a command whose case does not return, such as QuotedForm; `quoted form` is
    // computed as a property in evalProperty.
    fail(node, platform::errors::generic, "Internal error: unknown command.");
}

}  // namespace platform::ascript
