#pragma once

#include "Platform/AppleScript/Value.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ascript {

enum class NodeKind : uint8_t {
    // expressions
    Literal, Variable, ListLiteral, RecordLiteral, Unary, Binary, Coerce, Property, Element, Position, Call, Command,
    AppTerm, Application, Me, Result, Delimiters,
    // statements
    Block, ExprStatement, Set, Copy, If, Repeat, Exit, Return, Try, Error, Tell
};

enum class Op : uint8_t {
    None, Negate, Plus, Not, Add, Subtract, Multiply, Divide, Div, Mod, Power, Concat, Equal, NotEqual, Less, LessEqual,
    Greater, GreaterEqual, Contains, NotContains, StartsWith, NotStartsWith, EndsWith, NotEndsWith, IsIn, NotIn, And, Or
};

enum class ElementClass : uint8_t { Item, Character, Word, Paragraph, TextItem, Text };
enum class ElementMode : uint8_t { Index, Range, Every, First, Last, Middle, Some };

enum class Command : uint8_t {
    DisplayDialog, DisplayAlert, Keystroke, KeyCode, Activate, OpenLocation, DoShellScript, Delay, Log, CurrentDate, Count, Get,
    QuotedForm
};

// Labelled parameters of the commands above.
enum class Param : uint8_t {
    DefaultAnswer, Buttons, DefaultButton, CancelButton, Title, Icon, GivingUpAfter, HiddenAnswer, Message, As, Using
};

enum class RepeatForm : uint8_t { Forever, Times, While, Until, FromTo, In };

// One node of the syntax tree. A single shape for all kinds keeps the parser
// and the tree walk simple; the fields a kind uses are listed with the kind
// in Parser.cpp.
struct Node {
    NodeKind kind;
    uint32_t begin = 0;
    uint32_t end = 0;
    Op op = Op::None;
    uint8_t sub = 0;        // ElementClass, Command, RepeatForm, Position (0 beginning, 1 end), coercion class
    uint8_t mode = 0;       // ElementMode
    bool global = false;    // Variable: slot is in the script's globals
    int slot = -1;          // Variable slot; Call: handler index
    std::string name;       // folded name, app name, handler name
    std::string label;      // name as written
    Value literal;
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    Node* d = nullptr;
    std::vector<Node*> kids;
    std::vector<std::pair<Param, Node*>> params;
    std::vector<std::string> names;   // RecordLiteral: folded labels
    std::vector<std::string> labels;  // RecordLiteral: labels as written

    Node(NodeKind k, uint32_t b0, uint32_t e0) : kind(k), begin(b0), end(e0) {}
    Node* param(Param p) const {
        for (const auto& [key, node] : params) {
            if (key == p) return node;
        }
        return nullptr;
    }
};

struct Handler {
    std::string name;   // folded
    std::string label;  // as written
    std::vector<Node*> parameters;  // Variable nodes, slots 0..n-1
    Node* body = nullptr;
    int localCount = 0;
};

// The compiled form of a script: its tree, handlers and global slots.
struct Program {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<Handler> handlers;
    Handler run;  // the top-level statements
    std::vector<std::string> globalNames;
    std::vector<Node*> propertyInitialisers;  // per global slot, null for plain globals
    int findHandler(std::string_view folded) const {
        for (size_t i = 0; i < handlers.size(); ++i) {
            if (handlers[i].name == folded) return static_cast<int>(i);
        }
        return -1;
    }
};

}  // namespace platform::ascript
