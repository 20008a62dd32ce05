#pragma once

#include "Platform/AppleScript/DesktopActions.hpp"
#include "Platform/AppleScript/Node.hpp"
#include "Platform/AppleScript/ScriptHooks.hpp"
#include "Platform/AppleScript/Value.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ascript {

// Walks a compiled program. One interpreter serves one call into the script;
// the script's globals and text item delimiters outlive it.
class Interpreter {
public:
    struct State {
        std::vector<Value> globals;
        Value delimiters = Value("");
    };

    Interpreter(const Program& program, State& state, DesktopActions* actions, const ScriptHooks& hooks);

    Value call(int handler, std::vector<Value> arguments);
    Value runTopLevel();
    // Evaluates one expression of the top level (a property's initial value).
    Value evaluate(const Node* expression);

private:
    enum class Flow { Normal, Exit, Return };
    struct Frame {
        std::vector<Value> locals;
        Value returned;
    };

    Value invoke(const Handler& handler, std::vector<Value> arguments, const Node* site);
    Flow execBlock(const Node* block, Frame& frame);
    Flow exec(const Node* node, Frame& frame);
    Flow execRepeat(const Node* node, Frame& frame);
    Flow execTry(const Node* node, Frame& frame);
    Value eval(const Node* node, Frame& frame);
    Value evalBinary(const Node* node, Frame& frame);
    Value evalProperty(const Node* node, Frame& frame);
    Value evalElement(const Node* node, Frame& frame);
    // A character, or a text item between single delimiters, of a text,
    // found by scanning up to it; absent for the elements that need the
    // whole text split.
    std::optional<Value> textPiece(const Node* node, Frame& frame, const Value& container,
                                   const std::function<std::string(const std::string&)>& describe);
    Value evalCommand(const Node* node, Frame& frame);
    Value evalDialog(const Node* node, Frame& frame, bool alert);
    Value evalShell(const Node* node, Frame& frame);
    void assign(const Node* target, Value value, Frame& frame);
    Value& slot(const Node* variable, Frame& frame);
    Value read(const Node* variable, Frame& frame);
    Modifiers modifiers(const Value& v, const Node* site);
    std::string delimiterText() const;
    std::vector<std::string> delimiterList() const;
    DesktopActions& desktop(const Node* site);
    void requireSystemEvents(const Node* site, const char* command);
    [[noreturn]] void fail(const Node* site, int number, const std::string& message) const;
    void step(const Node* site);
    // Fails with -108 when a text or list of this length exceeds the size budget.
    void checkSize(size_t size, const Node* site);
    Value sized(Value value, const Node* site);

    const Program& program_;
    State& state_;
    DesktopActions* actions_;
    const ScriptHooks& hooks_;
    Value result_;
    std::vector<Value> tellTargets_;
    int depth_ = 0;
    uint64_t steps_ = 0;
    bool overBudget_ = false;
};

}  // namespace platform::ascript
