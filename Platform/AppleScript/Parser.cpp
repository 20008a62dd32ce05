/*
 * Turns script source into a Program by recursive descent: Lexer supplies the tokens, pos_ walks
 * over them, and parse() sends top-level constructs to the handler, property or statement code.
 * Expressions go down through one method per precedence level, from parseOr() to parsePrimary(),
 * with operands coming from the next tighter level. Variables and calls are only collected while
 * parsing, through scope_ and calls_; resolve() gives them slots at the end, when handlers and
 * globals are known. Errors leave as ScriptException. parse() does not clear what was collected,
 * so one Parser serves one parse.
 */
#include "Platform/AppleScript/Parser.hpp"

#include "Platform/AppleScript/AppleScriptError.hpp"
#include "Platform/AppleScript/Lexer.hpp"
#include "Platform/AppleScript/ScriptException.hpp"
#include "Platform/AppleScript/Text.hpp"
#include "Platform/Core/Nesting.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

// Node fields by kind:
//   Literal: literal.  Variable: name, label, slot, global (mode 1: written `my x`).
//   ListLiteral: kids.  RecordLiteral: names, labels, kids (values).
//   Unary: op, a.  Binary: op, a, b.  Coerce: a, sub (class number).
//   Property: name, label, a (container).  Element: sub (class), mode, a (container), b (index/from), c (to).
//   Position: sub (0 beginning, 1 end), a (container).  Call: name, label, slot (handler), kids (arguments).
//   Command: sub (Command), a (direct parameter), params.  AppTerm: name (application), label (phrase), kids.
//   Application: a (name).  Block: kids.  ExprStatement: a.  Set: a (target), b (value).  Copy: a (value), b (target).
//   If: kids = condition, block, condition, block, ... (null condition for else).
//   Repeat: sub (form), a, b, c (expressions), d (variable), kids[0] (body).
//   Return: a.  Try: a (body), b (handler), c (message variable), d (number variable).
//   Error: a (message), b (number).  Tell: a (target), b (body), c (seconds of a `with timeout` block, which has no target).

namespace platform::ascript {

namespace {


// Folded words that cannot name a variable, parameter, property or handler unless the name is
// piped. describe() uses the set too, to quote such a word in a message instead of calling it an
// identifier. Adding a word here stops scripts that use it as a plain name from parsing.
const std::set<std::string, std::less<>>& reservedWords() {
    static const std::set<std::string, std::less<>> words = {
        "about", "above", "after", "against", "and", "apart", "around", "as", "aside", "at", "back", "before",
        "beginning", "behind", "below", "beneath", "beside", "between", "but", "by", "considering", "contain",
        "contains", "continue", "copy", "div", "does", "doesn't", "eighth", "else", "end", "equal", "equals", "error",
        "every", "exit", "false", "fifth", "first", "for", "fourth", "from", "front", "get", "given", "global", "if",
        "ignoring", "in", "instead", "into", "is", "isn't", "it", "its", "last", "local", "me", "middle", "mod", "my",
        "ninth", "not", "of", "on", "onto", "or", "out", "over", "prop", "property", "put", "ref", "reference",
        "repeat", "return", "returning", "script", "second", "set", "seventh", "since", "sixth", "some", "tell",
        "tenth", "that", "the", "then", "third", "through", "thru", "timeout", "times", "to", "transaction", "true",
        "try", "until", "where", "while", "whose", "with", "without", "item", "items", "character", "characters",
        "word", "words", "paragraph", "paragraphs", "application", "app", "activate", "keystroke", "delay", "log",
        "count", "result", "linefeed", "tab", "space", "quote", "pi", "text", "string", "integer", "real", "number",
        "list", "record", "boolean", "date", "exit", "display"};
    return words;
}

// One spelling of a comparison with its operator. Negated spellings map straight to an opposite
// Op, so "is not in" becomes a single NotIn node rather than a Not around IsIn.
struct ComparisonPhrase {
    std::vector<std::string_view> words;
    Op op;
};

const std::vector<ComparisonPhrase>& comparisonPhrases() {
    static const std::vector<ComparisonPhrase> phrases = [] {
        std::vector<ComparisonPhrase> p = {
            {{"is", "not", "equal", "to"}, Op::NotEqual},
            {{"isn't", "equal", "to"}, Op::NotEqual},
            {{"is", "equal", "to"}, Op::Equal},
            {{"equals"}, Op::Equal},
            {{"equal", "to"}, Op::Equal},
            {{"does", "not", "equal"}, Op::NotEqual},
            {{"doesn't", "equal"}, Op::NotEqual},
            {{"is", "less", "than", "or", "equal", "to"}, Op::LessEqual},
            {{"less", "than", "or", "equal", "to"}, Op::LessEqual},
            {{"is", "greater", "than", "or", "equal", "to"}, Op::GreaterEqual},
            {{"greater", "than", "or", "equal", "to"}, Op::GreaterEqual},
            {{"is", "not", "less", "than"}, Op::GreaterEqual},
            {{"isn't", "less", "than"}, Op::GreaterEqual},
            {{"is", "not", "greater", "than"}, Op::LessEqual},
            {{"isn't", "greater", "than"}, Op::LessEqual},
            {{"is", "less", "than"}, Op::Less},
            {{"less", "than"}, Op::Less},
            {{"comes", "before"}, Op::Less},
            {{"is", "greater", "than"}, Op::Greater},
            {{"greater", "than"}, Op::Greater},
            {{"comes", "after"}, Op::Greater},
            {{"does", "not", "come", "before"}, Op::GreaterEqual},
            {{"doesn't", "come", "before"}, Op::GreaterEqual},
            {{"does", "not", "come", "after"}, Op::LessEqual},
            {{"doesn't", "come", "after"}, Op::LessEqual},
            {{"does", "not", "contain"}, Op::NotContains},
            {{"doesn't", "contain"}, Op::NotContains},
            {{"contains"}, Op::Contains},
            {{"contain"}, Op::Contains},
            {{"is", "not", "contained", "by"}, Op::NotIn},
            {{"isn't", "contained", "by"}, Op::NotIn},
            {{"is", "not", "in"}, Op::NotIn},
            {{"isn't", "in"}, Op::NotIn},
            {{"is", "contained", "by"}, Op::IsIn},
            {{"is", "in"}, Op::IsIn},
            {{"does", "not", "start", "with"}, Op::NotStartsWith},
            {{"doesn't", "start", "with"}, Op::NotStartsWith},
            {{"does", "not", "begin", "with"}, Op::NotStartsWith},
            {{"doesn't", "begin", "with"}, Op::NotStartsWith},
            {{"starts", "with"}, Op::StartsWith},
            {{"start", "with"}, Op::StartsWith},
            {{"begins", "with"}, Op::StartsWith},
            {{"begin", "with"}, Op::StartsWith},
            {{"does", "not", "end", "with"}, Op::NotEndsWith},
            {{"doesn't", "end", "with"}, Op::NotEndsWith},
            {{"ends", "with"}, Op::EndsWith},
            {{"end", "with"}, Op::EndsWith},
            {{"is", "not"}, Op::NotEqual},
            {{"isn't"}, Op::NotEqual},
            {{"is"}, Op::Equal},
        };
        // matchComparison() takes the first phrase that fits, so longer phrases must come first.
        // If "is" were tried before "is not equal to", it would yield Equal and leave "not equal
        // to" to be parsed as the right operand. Sorting lets the list above stay in any order.
        std::stable_sort(p.begin(), p.end(), [](const auto& x, const auto& y) { return x.words.size() > y.words.size(); });
        return p;
    }();
    return phrases;
}

// The number goes into the sub field of a Coerce node and into Class constants; -1 means the word
// is no class. "text" and "string" share 0 and so mean the same class. parseAs() accepts 0 to 7
// and refuses the last two, so renumbering changes which coercions parse.
int classNumber(std::string_view word) {
    static const std::map<std::string, int, std::less<>> classes = {
        {"text", 0}, {"string", 0}, {"integer", 1}, {"real", 2}, {"number", 3}, {"list", 4},
        {"record", 5}, {"boolean", 6}, {"date", 7}, {"application", 8}, {"script", 9}};
    auto it = classes.find(word);
    return it == classes.end() ? -1 : it->second;
}

// Counts from 1, which leaves 0 free to mean "not an ordinal" and lets the caller use the result
// as a condition: "third" sits at array index 2 and gives 3.
int ordinalIndex(std::string_view w) {
    static constexpr std::array<std::string_view, 10> ordinals = {"first", "second", "third",   "fourth", "fifth",
                                                                  "sixth", "seventh", "eighth", "ninth",  "tenth"};
    for (size_t i = 0; i < ordinals.size(); ++i) {
        if (ordinals[i] == w) return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace

// Takes one more level from the depth shared by the whole parser, and notes it in levels as this
// guard's own. The check comes before both increments, so a refused level is not counted.
void Parser::DepthGuard::deepen() {
    if (parser.depth_ >= platform::maximumNesting) parser.fail(parser.cur(), "The script is nested too deeply.");
    ++parser.depth_;
    ++levels;
}

Parser::Parser(std::string_view source) : source_(source) {}

// ---------------------------------------------------------------- tokens

bool Parser::isWord(size_t i, std::string_view w) const {
    // A piped name does not match a keyword: |end| has the text "end" but fails here, which is
    // what lets it serve as an ordinary identifier.
    const Token& t = at(i);
    return t.kind == TokenKind::Word && !t.piped && t.text == w;
}

bool Parser::acceptWord(std::string_view w) {
    if (!atWord(w)) return false;
    ++pos_;
    return true;
}

bool Parser::atPhrase(std::initializer_list<std::string_view> words) const {
    size_t i = pos_;
    for (auto w : words) {
        if (!isWord(i++, w)) return false;
    }
    return true;
}

// All or nothing: pos_ moves only when the whole phrase is there, so a caller can try "default
// answer" and then "default button" from the same position.
bool Parser::acceptPhrase(std::initializer_list<std::string_view> words) {
    if (!atPhrase(words)) return false;
    pos_ += words.size();
    return true;
}

bool Parser::atSymbol(std::string_view s) const { return cur().kind == TokenKind::Symbol && cur().text == s; }

bool Parser::acceptSymbol(std::string_view s) {
    if (!atSymbol(s)) return false;
    ++pos_;
    return true;
}

bool Parser::atLineEnd() const { return cur().kind == TokenKind::Newline || cur().kind == TokenKind::End; }

// Checks without consuming. The newline stays for the caller's skipNewlines(), and the end of the
// source counts as a line end, so the last statement needs no newline after it.
void Parser::expectLineEnd() {
    if (!atLineEnd()) failExpected("end of line");
}

void Parser::expectWord(std::string_view w) {
    if (!acceptWord(w)) failExpected("\u201C" + std::string(w) + "\u201D");
}

void Parser::expectSymbol(std::string_view s) {
    if (!acceptSymbol(s)) failExpected("\u201C" + std::string(s) + "\u201D");
}

void Parser::skipNewlines() {
    while (cur().kind == TokenKind::Newline) ++pos_;
}

bool Parser::isReserved(const Token& t) const {
    return t.kind == TokenKind::Word && !t.piped && reservedWords().contains(t.text);
}

// Supplies the words after "but found" in a message. Numbers and plain names are described by
// kind, while symbols and reserved words are quoted, the reserved ones as the script spells them.
std::string Parser::describe(const Token& t) const {
    switch (t.kind) {
    case TokenKind::End: return "end of script";
    case TokenKind::Newline: return "end of line";
    case TokenKind::Integer:
    case TokenKind::Real: return "number";
    case TokenKind::String: return "\u201C\"\u201D";
    case TokenKind::Symbol: return "\u201C" + t.text + "\u201D";
    case TokenKind::Word: return isReserved(t) ? "\u201C" + sourceText(t.begin, t.end) + "\u201D" : "identifier";
    }
    return "token";
}

void Parser::failExpected(std::string_view what) const {
    fail(cur(), "Expected " + std::string(what) + " but found " + describe(cur()) + ".");
}

void Parser::fail(const Token& t, const std::string& message) const {
    // The max keeps the reported range from running backwards should a token's end lie before its
    // begin.
    throw ScriptException(platform::errors::syntaxError, message, t.begin, std::max(t.end, t.begin));
}

std::string Parser::sourceText(uint32_t begin, uint32_t end) const {
    return std::string(source_.substr(begin, end - begin));
}

// ---------------------------------------------------------------- nodes

Node* Parser::make(NodeKind kind, uint32_t begin, uint32_t end) {
    // The program owns the nodes; links inside the tree are plain pointers. When the vector grows
    // it moves the unique_ptrs and not the nodes, so pointers handed out earlier stay valid.
    program_->nodes.push_back(std::make_unique<Node>(kind, begin, end));
    return program_->nodes.back().get();
}

// Needs scope_ to point at the scope being parsed, because the node is registered there for
// resolve() to fill in slot and global; until then slot is -1. The folded name is used for
// matching, and the label keeps the script's spelling.
Node* Parser::variable(const Token& t) {
    Node* n = make(NodeKind::Variable, t.begin, t.end);
    n->name = t.text;
    n->label = t.piped ? t.text : sourceText(t.begin, t.end);
    scope_->variables.push_back(n);
    return n;
}

// Records assigned names in the current scope and goes into nested lists, so "set {a, {b, c}} to
// ..." records a, b and c. A variable written with "my" has mode 1 and is passed over, since it
// belongs to the globals and not to this scope.
void Parser::markAssigned(Node* target) {
    if (target->kind == NodeKind::Variable && target->mode == 0) scope_->assigned.insert(target->name);
    if (target->kind == NodeKind::ListLiteral) {
        for (Node* k : target->kids) markAssigned(k);
    }
}

// Decides by node kind what may stand as the target of "set" or "copy". Targets are parsed as
// ordinary expressions, so this is the step that turns down "set 3 to x" or a sum as target; the
// error covers the target's own text.
void Parser::checkTarget(Node* target) {
    switch (target->kind) {
    case NodeKind::Variable:
    case NodeKind::Property:
    case NodeKind::Position:
    case NodeKind::Delimiters:
    case NodeKind::AppTerm:
        return;
    case NodeKind::Element:
        // A single element may be a target, but a range or "every" names several at once, so "set
        // items 1 thru 3 of x to 0" goes on to the error below.
        if (target->mode != static_cast<uint8_t>(ElementMode::Range) && target->mode != static_cast<uint8_t>(ElementMode::Every)) return;
        break;
    case NodeKind::ListLiteral:
        // A list target is a pattern whose members are targets themselves, so one bad member
        // refuses the whole list.
        for (Node* k : target->kids) checkTarget(k);
        return;
    default:
        break;
    }
    throw ScriptException(platform::errors::syntaxError, "Can\u2019t set " + sourceText(target->begin, target->end) + ".",
                          target->begin, target->end);
}

// ---------------------------------------------------------------- script

std::unique_ptr<Program> Parser::parse() {
    program_ = std::make_unique<Program>();
    tokens_ = Lexer(source_).tokenize();
    // The run body is made before any parsing because both loose top-level statements and the
    // contents of a run handler are appended to it as they are met.
    program_->run.body = make(NodeKind::Block, 0, static_cast<uint32_t>(source_.size()));
    skipNewlines();
    while (cur().kind != TokenKind::End) {
        if ((atWord("on") || atWord("to")) && at(pos_ + 1).kind == TokenKind::Word) {
            parseHandler();
        } else if (atWord("property") || atWord("prop")) {
            parseProperty();
        } else {
            // variable() registers names in whatever scope_ points at, so it is aimed at the run
            // scope before a top-level statement is parsed.
            scope_ = &runScope_;
            program_->run.body->kids.push_back(parseStatement());
        }
        expectLineEnd();
        skipNewlines();
    }
    // Has to follow the loop: a call may name a handler defined further down, and a property may
    // be declared after the code that uses it.
    resolve();
    return std::move(program_);
}

// Parses a handler from its "on" or "to" through its "end" line. The body is parsed with scope_
// switched to a scope of the handler's own, and the earlier scope is put back afterwards. The
// closing line end is left for parse() to check.
void Parser::parseHandler() {
    ++pos_;
    const Token& nameToken = cur();
    if (isReserved(nameToken) && nameToken.text != "error") failExpected("handler name");
    if (nameToken.text == "error") failExpected("handler name");
    std::string name = nameToken.text;
    std::string label = nameToken.piped ? nameToken.text : sourceText(nameToken.begin, nameToken.end);
    ++pos_;
    bool isRun = name == "run";
    auto scope = std::make_unique<Scope>();
    Scope* saved = scope_;
    // An explicit run handler works in the scope of the loose top-level statements, because both
    // end up in the same body. A variable set outside "on run" therefore has the same slot inside
    // it.
    scope_ = isRun ? &runScope_ : scope.get();
    Handler handler;
    handler.name = name;
    handler.label = label;
    if (acceptSymbol("(")) {
        if (!acceptSymbol(")")) {
            do {
                const Token& p = cur();
                if (p.kind != TokenKind::Word || isReserved(p)) failExpected("parameter name");
                // resolve() numbers the parameters by name in this order, so names must differ: a
                // repeated one would get no slot of its own and the slots would no longer run from
                // 0 to n-1.
                if (std::find(scope_->parameters.begin(), scope_->parameters.end(), p.text) != scope_->parameters.end()) {
                    fail(p, "The " + sourceText(p.begin, p.end) + " parameter is specified more than once.");
                }
                scope_->parameters.push_back(p.text);
                handler.parameters.push_back(variable(p));
                ++pos_;
            } while (acceptSymbol(","));
            expectSymbol(")");
        }
    }
    expectLineEnd();
    Node* body = parseBlock();
    if (!acceptWord("end")) failExpected("\u201Cend\u201D");
    // After "end" comes either this handler's name or nothing; "end" followed by some other word
    // is an error.
    if (cur().kind == TokenKind::Word && cur().text == name) {
        ++pos_;
    } else if (!atLineEnd()) {
        failExpected("\u201Cend " + label + "\u201D");
    }
    scope_ = saved;
    if (isRun) {
        if (!handler.parameters.empty()) fail(nameToken, "The run handler takes no parameters here.");
        // Moves the statements to the end of the run body, so they run after the loose statements
        // that came earlier in the source. Returning here keeps "run" out of the handler list.
        for (Node* k : body->kids) program_->run.body->kids.push_back(k);
        return;
    }
    // findHandler() returns the first handler with a name, so a second one of the same name could
    // not be reached by a call.
    if (program_->findHandler(name) >= 0) fail(nameToken, "The " + label + " handler is specified more than once.");
    handler.body = body;
    // The two vectors grow together because resolve() pairs handler i with scope i. Pushing to one
    // alone would number the variables of a handler with another handler's names.
    program_->handlers.push_back(std::move(handler));
    handlerScopes_.push_back(std::move(scope));
}

void Parser::parseProperty() {
    ++pos_;
    const Token& nameToken = cur();
    if (nameToken.kind != TokenKind::Word || isReserved(nameToken)) failExpected("property name");
    ++pos_;
    if (!acceptSymbol(":")) failExpected("\u201C:\u201D");
    // The expression is parsed before it is known to be constant, so variables may be created on
    // the way, and variable() needs a scope to put them in.
    scope_ = &runScope_;
    Node* init = parseExpression();
    // Initial values are taken when the script is compiled, so only constants
    // are allowed: a handler call there could run forever inside compile().
    auto constant = [](auto& self, const Node* n) -> bool {
        // Walks down the tree and accepts literals, signs in front of them, and lists or records
        // made of them. {1, -2} passes, while "1 + 2" is a Binary node and fails. The lambda
        // receives itself as an argument because it cannot otherwise name itself.
        switch (n->kind) {
        case NodeKind::Literal: return true;
        case NodeKind::Unary: return n->op != Op::Not && self(self, n->a);
        case NodeKind::ListLiteral:
        case NodeKind::RecordLiteral:
            return std::all_of(n->kids.begin(), n->kids.end(), [&](const Node* k) { return self(self, k); });
        default: return false;
        }
    };
    if (!constant(constant, init)) {
        throw ScriptException(platform::errors::syntaxError, "A property\u2019s initial value must be a constant.", init->begin, init->end);
    }
    // scriptGlobals_ also holds names declared with "global" at the top level, so a property that
    // repeats one of those is refused as well.
    auto it = std::find(scriptGlobals_.begin(), scriptGlobals_.end(), nameToken.text);
    if (it != scriptGlobals_.end()) fail(nameToken, "The " + sourceText(nameToken.begin, nameToken.end) + " property is specified more than once.");
    scriptGlobals_.push_back(nameToken.text);
    // Keeps the initialisers as long as scriptGlobals_, where an index is the global slot. The
    // resize adds one null entry for the name just pushed, which makes back() the entry of this
    // property.
    program_->propertyInitialisers.resize(scriptGlobals_.size(), nullptr);
    program_->propertyInitialisers.back() = init;
}

// Collects statements up to a word that closes or continues a block, and leaves that word unread.
// The caller decides whether it fits, so a stray "else" inside a repeat is reported by
// expectEnd("repeat").
Node* Parser::parseBlock() {
    DepthGuard guard(*this);
    Node* block = make(NodeKind::Block, cur().begin);
    while (true) {
        skipNewlines();
        if (cur().kind == TokenKind::End) failExpected("\u201Cend\u201D");
        // "on" ends a block only with "error" after it, the pair that begins the handler part of a
        // try.
        if (atWord("end") || atWord("else") || (atWord("on") && isWord(pos_ + 1, "error"))) break;
        block->kids.push_back(parseStatement());
        expectLineEnd();
    }
    // The block's range stops where the closing word begins, so it does not include "end" or
    // "else".
    block->end = cur().begin;
    return block;
}

// Accepts a bare "end" as well as "end" with the block's word. A try may also be closed with "end
// error".
void Parser::expectEnd(std::string_view blockWord) {
    if (!acceptWord("end")) failExpected("\u201Cend\u201D");
    if (atLineEnd()) return;
    if (blockWord == "try" && acceptWord("error")) return;
    if (!acceptWord(blockWord)) failExpected("\u201Cend " + std::string(blockWord) + "\u201D");
}

// Picks the parser by the first word and leaves the line end to the caller. A piped word skips
// this choice, so a variable named |set| can begin an expression statement.
Node* Parser::parseStatement() {
    DepthGuard guard(*this);
    const Token& t = cur();
    if (t.kind == TokenKind::Word && !t.piped) {
        const std::string& w = t.text;
        if (w == "set") return parseSet();
        if (w == "copy") return parseCopy();
        if (w == "if") return parseIf();
        if (w == "repeat") return parseRepeat();
        if (w == "try") return parseTry();
        if (w == "error") return parseError();
        if (w == "tell") return parseTell();
        if (w == "global" || w == "local") {
            parseDeclaration(w == "global");
            // A declaration only changes the scope, but callers need a node to store, so an empty
            // block takes its place in the tree.
            return make(NodeKind::Block, t.begin, t.end);
        }
        if (w == "exit") {
            // loopDepth_ is raised only while the body of a repeat is parsed, so an "exit"
            // anywhere else is refused here, before the script runs. The word "repeat" after it is
            // optional.
            if (loopDepth_ == 0) fail(t, "\u201Cexit\u201D can only be used inside a repeat.");
            Node* n = make(NodeKind::Exit, t.begin, t.end);
            ++pos_;
            if (atWord("repeat")) n->end = cur().end, ++pos_;
            return n;
        }
        if (w == "return") {
            Node* n = make(NodeKind::Return, t.begin, t.end);
            ++pos_;
            // A bare "return" leaves a null, which tells it apart from a return with a value.
            if (!atLineEnd()) {
                n->a = parseExpression();
                n->end = n->a->end;
            }
            return n;
        }
        if (w == "with" && isWord(pos_ + 1, "timeout")) {
            // Time-outs apply to events sent to applications; here every command
            // completes or fails by itself, so the block just runs its statements.
            Node* n = make(NodeKind::Tell, t.begin);
            pos_ += 2;
            acceptWord("of");
            Node* seconds = parseExpression();
            if (!acceptWord("seconds") && !acceptWord("second")) failExpected("\u201Cseconds\u201D");
            expectLineEnd();
            // tellApplications_ is left alone here, so the words of an enclosing tell still apply
            // in the body. The Me node takes the place of a target, and the non-null c tells this
            // form from a real tell.
            n->a = make(NodeKind::Me, seconds->begin, seconds->end);
            n->c = seconds;
            n->b = parseBlock();
            n->end = cur().end;
            expectEnd("timeout");
            return n;
        }
        if (w == "considering" || w == "ignoring" || w == "using" || w == "with") {
            fail(t, "\u201C" + sourceText(t.begin, t.end) + "\u201D blocks are not supported.");
        }
    }
    // What is left is an expression used as a statement, such as a command, a handler call or an
    // application term.
    Node* e = parseExpression();
    Node* n = make(NodeKind::ExprStatement, e->begin, e->end);
    n->a = e;
    return n;
}

Node* Parser::parseSet() {
    Node* n = make(NodeKind::Set, cur().begin);
    ++pos_;
    n->a = parseExpression();
    // The target is checked before "to" is read, so an expression that cannot be set is reported
    // as such and not as a missing "to".
    checkTarget(n->a);
    expectWord("to");
    n->b = parseExpression();
    n->end = n->b->end;
    markAssigned(n->a);
    return n;
}

// The mirror image of parseSet(): the value comes first in the source and is kept in a, while the
// target is in b. Code that handles both kinds must not assume that a is the target.
Node* Parser::parseCopy() {
    Node* n = make(NodeKind::Copy, cur().begin);
    ++pos_;
    n->a = parseExpression();
    expectWord("to");
    n->b = parseExpression();
    checkTarget(n->b);
    n->end = n->b->end;
    markAssigned(n->b);
    return n;
}

// Builds condition and block pairs in kids, with a null condition for a plain "else". "if a ...
// else if b ... else ..." gives six entries: a, block, b, block, null, block.
Node* Parser::parseIf() {
    Node* n = make(NodeKind::If, cur().begin);
    ++pos_;
    Node* condition = parseExpression();
    acceptWord("then");
    // Something left on the line means the one-line form: that statement becomes the whole block,
    // and neither an "else" nor an "end if" is read.
    if (!atLineEnd()) {
        Node* block = make(NodeKind::Block, cur().begin);
        block->kids.push_back(parseStatement());
        block->end = block->kids.back()->end;
        n->kids = {condition, block};
        n->end = block->end;
        return n;
    }
    n->kids = {condition, parseBlock()};
    while (atWord("else")) {
        ++pos_;
        if (acceptWord("if")) {
            Node* c = parseExpression();
            acceptWord("then");
            expectLineEnd();
            n->kids.push_back(c);
            n->kids.push_back(parseBlock());
        } else {
            expectLineEnd();
            // The null condition marks the else block. The loop stops after it, so nothing but the
            // closing "end" may follow.
            n->kids.push_back(nullptr);
            n->kids.push_back(parseBlock());
            break;
        }
    }
    n->end = cur().end;
    expectEnd("if");
    return n;
}

// The word after "repeat" selects the form, which says how a, b, c and d are to be read. "repeat
// with i from 1 to 9 by 2" gives d = i, a = 1, b = 9 and c = 2. The count form is the last choice
// because it begins with a free expression.
Node* Parser::parseRepeat() {
    Node* n = make(NodeKind::Repeat, cur().begin);
    ++pos_;
    if (atLineEnd()) {
        n->sub = static_cast<uint8_t>(RepeatForm::Forever);
    } else if (acceptWord("while")) {
        n->sub = static_cast<uint8_t>(RepeatForm::While);
        n->a = parseExpression();
    } else if (acceptWord("until")) {
        n->sub = static_cast<uint8_t>(RepeatForm::Until);
        n->a = parseExpression();
    } else if (acceptWord("with")) {
        const Token& v = cur();
        if (v.kind != TokenKind::Word || isReserved(v)) failExpected("variable name");
        ++pos_;
        n->d = variable(v);
        // The loop itself assigns the variable, so it is recorded although no "set" mentions it.
        scope_->assigned.insert(v.text);
        if (acceptWord("from")) {
            n->sub = static_cast<uint8_t>(RepeatForm::FromTo);
            n->a = parseExpression();
            expectWord("to");
            n->b = parseExpression();
            // Without "by", c stays null, so a reader of the tree can tell that no step was
            // written.
            if (acceptWord("by")) n->c = parseExpression();
        } else if (acceptWord("in")) {
            n->sub = static_cast<uint8_t>(RepeatForm::In);
            n->a = parseExpression();
        } else {
            failExpected("\u201Cfrom\u201D or \u201Cin\u201D");
        }
    } else {
        n->sub = static_cast<uint8_t>(RepeatForm::Times);
        n->a = parseExpression();
        expectWord("times");
    }
    expectLineEnd();
    // Raised after the header and lowered after the body, so "exit" is accepted in this body and
    // in blocks nested inside it. A counter, not a flag, keeps the outer loop known after an inner
    // one ends.
    ++loopDepth_;
    n->kids.push_back(parseBlock());
    --loopDepth_;
    n->end = cur().end;
    expectEnd("repeat");
    return n;
}

// The part after "on error" is optional and leaves b null when absent. An "on error" line without
// any names is valid too; c and d are then null while b holds the block.
Node* Parser::parseTry() {
    Node* n = make(NodeKind::Try, cur().begin);
    ++pos_;
    expectLineEnd();
    n->a = parseBlock();
    if (atWord("on") && isWord(pos_ + 1, "error")) {
        pos_ += 2;
        auto errorVariable = [this]() -> Node* {
            const Token& v = cur();
            if (v.kind != TokenKind::Word || isReserved(v)) failExpected("variable name");
            ++pos_;
            Node* var = variable(v);
            scope_->assigned.insert(v.text);
            return var;
        };
        // "number" is tested first because it introduces the second variable and is not itself a
        // message variable: "on error number n" sets only d.
        if (!atLineEnd() && !atWord("number")) n->c = errorVariable();
        if (acceptWord("number")) n->d = errorVariable();
        expectLineEnd();
        n->b = parseBlock();
    }
    n->end = cur().end;
    expectEnd("try");
    return n;
}

// Message and number are both optional: "error number 5" fills only b, and a bare "error" fills
// neither.
Node* Parser::parseError() {
    Node* n = make(NodeKind::Error, cur().begin, cur().end);
    ++pos_;
    if (!atLineEnd() && !atWord("number")) n->a = parseExpression();
    if (acceptWord("number")) n->b = parseExpression();
    // The node ends with the last part that was written, or with the word "error" when nothing
    // followed it.
    n->end = n->b ? n->b->end : (n->a ? n->a->end : n->end);
    return n;
}

Node* Parser::parseTell() {
    Node* n = make(NodeKind::Tell, cur().begin);
    ++pos_;
    n->a = parseExpression();
    std::string app;
    // Only an application named by a literal string is known at this point. For other targets app
    // stays empty, so a name computed at run time brings in no words of its own.
    if (n->a->kind == NodeKind::Application && n->a->a->kind == NodeKind::Literal && n->a->a->literal.isText()) {
        app = text::fold(n->a->a->literal.text());
    }
    // Pushed after the target has been parsed, so the target is read with the words of the outer
    // tells and only the body sees the new ones. An entry is pushed for every kind of target to
    // keep it paired with the pop below.
    tellApplications_.push_back(app);
    if (acceptWord("to")) {
        Node* block = make(NodeKind::Block, cur().begin);
        block->kids.push_back(parseStatement());
        block->end = block->kids.back()->end;
        n->b = block;
        n->end = block->end;
    } else {
        expectLineEnd();
        n->b = parseBlock();
        n->end = cur().end;
        expectEnd("tell");
    }
    tellApplications_.pop_back();
    return n;
}

// Reads the names after "global" or "local", separated by commas, and only notes them in the
// scope. They take effect in resolve(), so a declaration covers uses earlier in the same scope as
// well.
void Parser::parseDeclaration(bool global) {
    ++pos_;
    do {
        const Token& v = cur();
        if (v.kind != TokenKind::Word || isReserved(v)) failExpected("variable name");
        ++pos_;
        if (global) {
            // At the top level, "global x" makes x visible in the handlers too, as a property
            // would be. Inside a handler it affects that handler alone, through scope_->globals
            // below. Repeating a global is allowed, hence the search first.
            if (scope_ == &runScope_) {
                if (std::find(scriptGlobals_.begin(), scriptGlobals_.end(), v.text) == scriptGlobals_.end()) {
                    scriptGlobals_.push_back(v.text);
                    // The new global gets a null initialiser, keeping both lists the same length.
                    program_->propertyInitialisers.resize(scriptGlobals_.size(), nullptr);
                }
            }
            scope_->globals.insert(v.text);
        } else {
            scope_->locals.insert(v.text);
        }
    } while (acceptSymbol(","));
}

// ---------------------------------------------------------------- expressions

Node* Parser::parseExpression() {
    // Bracketed expressions, list items and arguments come back through here, so the guard counts
    // a level for such nesting.
    DepthGuard guard(*this);
    return parseOr();
}

// Binds loosest of the operators. "a or b and c" takes "b and c" whole from parseAnd(), and a row
// such as "a or b or c" groups to the left as (a or b) or c.
Node* Parser::parseOr() {
    Node* left = parseAnd();
    // Each operator of a run makes the tree one level deeper on its left.
    std::optional<DepthGuard> run;
    while (atWord("or")) {
        ++pos_;
        Node* n = make(NodeKind::Binary, left->begin);
        // The first operator creates the guard and later ones deepen it, so an expression without
        // operators uses no level. The guard lives until the row is finished, because the tree
        // under left keeps its depth.
        run ? run->deepen() : void(run.emplace(*this));
        n->op = Op::Or;
        n->a = left;
        n->b = parseAnd();
        n->end = n->b->end;
        left = n;
    }
    return left;
}

Node* Parser::parseAnd() {
    Node* left = parseNot();
    std::optional<DepthGuard> run;
    while (atWord("and")) {
        ++pos_;
        Node* n = make(NodeKind::Binary, left->begin);
        run ? run->deepen() : void(run.emplace(*this));
        n->op = Op::And;
        n->a = left;
        n->b = parseNot();
        n->end = n->b->end;
        left = n;
    }
    return left;
}

// Binds looser than a comparison, so "not a = b" negates the whole of "a = b". Calling itself
// allows "not not a", at one guard level for each "not".
Node* Parser::parseNot() {
    if (atWord("not")) {
        DepthGuard guard(*this);
        Node* n = make(NodeKind::Unary, cur().begin);
        ++pos_;
        n->op = Op::Not;
        n->a = parseNot();
        n->end = n->a->end;
        return n;
    }
    return parseComparison();
}

// On a match pos_ moves past the operator; on no match it stays where it was, which lets the
// caller end its loop without backing up.
std::optional<Op> Parser::matchComparison() {
    if (cur().kind == TokenKind::Symbol) {
        const std::string& s = cur().text;
        Op op = Op::None;
        if (s == "=") op = Op::Equal;
        else if (s == "\u2260") op = Op::NotEqual;
        else if (s == "<") op = Op::Less;
        else if (s == ">") op = Op::Greater;
        else if (s == "\u2264") op = Op::LessEqual;
        else if (s == "\u2265") op = Op::GreaterEqual;
        // Other symbols, such as a closing bracket or a comma, end the comparison and are left
        // unread.
        if (op == Op::None) return std::nullopt;
        ++pos_;
        return op;
    }
    if (cur().kind != TokenKind::Word) return std::nullopt;
    for (const auto& phrase : comparisonPhrases()) {
        size_t i = pos_;
        bool match = true;
        for (auto w : phrase.words) {
            if (!isWord(i++, w)) {
                match = false;
                break;
            }
        }
        if (match) {
            pos_ += phrase.words.size();
            return phrase.op;
        }
    }
    return std::nullopt;
}

// Both operands come from parseAs(), so "a = b as text" compares a with "b as text". Comparisons
// in a row group to the left: "a < b = c" becomes (a < b) = c.
Node* Parser::parseComparison() {
    Node* left = parseAs();
    std::optional<DepthGuard> run;
    while (true) {
        auto op = matchComparison();
        if (!op) break;
        Node* n = make(NodeKind::Binary, left->begin);
        run ? run->deepen() : void(run.emplace(*this));
        n->op = *op;
        n->a = left;
        n->b = parseAs();
        n->end = n->b->end;
        left = n;
    }
    return left;
}

Node* Parser::parseAs() {
    Node* left = parseConcat();
    std::optional<DepthGuard> run;
    while (atWord("as")) {
        const Token& next = at(pos_ + 1);
        // These words after "as" are a parameter of "display alert", not classes. Stopping leaves
        // "as" unread, so parseCommand() finds it after the expression that comes before it.
        if (next.kind == TokenKind::Word && (next.text == "critical" || next.text == "informational" || next.text == "warning")) break;
        ++pos_;
        std::string type = cur().text;
        if (cur().kind != TokenKind::Word) failExpected("class name");
        // "Unicode text" is two words for the class "text", so the first is skipped and the second
        // is taken as the class name.
        if (type == "unicode" && isWord(pos_ + 1, "text")) {
            ++pos_;
            type = "text";
        }
        int number = classNumber(type);
        // Only classes 0 to 7 can be coerced to. "application" and "script" have numbers but end
        // here like an unknown word.
        if (number < 0 || number > 7) failExpected("class name");
        Node* n = make(NodeKind::Coerce, left->begin, cur().end);
        run ? run->deepen() : void(run.emplace(*this));
        ++pos_;
        n->a = left;
        n->sub = static_cast<uint8_t>(number);
        left = n;
    }
    return left;
}

// Binds looser than arithmetic and tighter than "as": "1 + 2 & 3 as text" is ((1 + 2) & 3) as
// text.
Node* Parser::parseConcat() {
    Node* left = parseAdditive();
    std::optional<DepthGuard> run;
    while (atSymbol("&")) {
        ++pos_;
        Node* n = make(NodeKind::Binary, left->begin);
        run ? run->deepen() : void(run.emplace(*this));
        n->op = Op::Concat;
        n->a = left;
        n->b = parseAdditive();
        n->end = n->b->end;
        left = n;
    }
    return left;
}

Node* Parser::parseAdditive() {
    Node* left = parseMultiplicative();
    std::optional<DepthGuard> run;
    while (atSymbol("+") || atSymbol("-")) {
        Op op = atSymbol("+") ? Op::Add : Op::Subtract;
        ++pos_;
        Node* n = make(NodeKind::Binary, left->begin);
        run ? run->deepen() : void(run.emplace(*this));
        n->op = op;
        n->a = left;
        n->b = parseMultiplicative();
        n->end = n->b->end;
        left = n;
    }
    return left;
}

Node* Parser::parseMultiplicative() {
    Node* left = parsePower();
    std::optional<DepthGuard> run;
    while (true) {
        Op op = Op::None;
        if (atSymbol("*")) op = Op::Multiply;
        else if (atSymbol("/")) op = Op::Divide;
        else if (atWord("div")) op = Op::Div;
        else if (atWord("mod")) op = Op::Mod;
        if (op == Op::None) break;
        ++pos_;
        Node* n = make(NodeKind::Binary, left->begin);
        run ? run->deepen() : void(run.emplace(*this));
        n->op = op;
        n->a = left;
        n->b = parsePower();
        n->end = n->b->end;
        left = n;
    }
    return left;
}

// Powers group to the right, which the call to itself brings about: "2 ^ 3 ^ 2" is 2 ^ (3 ^ 2).
// The base comes from parseUnary(), so a sign binds tighter and "-2 ^ 2" is (-2) ^ 2.
Node* Parser::parsePower() {
    Node* base = parseUnary();
    if (atSymbol("^")) {
        DepthGuard guard(*this);
        ++pos_;
        Node* n = make(NodeKind::Binary, base->begin);
        n->op = Op::Power;
        n->a = base;
        n->b = parsePower();
        n->end = n->b->end;
        return n;
    }
    return base;
}

Node* Parser::parseUnary() {
    DepthGuard guard(*this);
    if (atSymbol("-") || atSymbol("+")) {
        Node* n = make(NodeKind::Unary, cur().begin);
        n->op = atSymbol("-") ? Op::Negate : Op::Plus;
        ++pos_;
        // Calling itself lets signs be repeated, and "- -3" becomes two Unary nodes; the guard
        // above counts a level for each.
        n->a = parseUnary();
        n->end = n->a->end;
        return n;
    }
    return parseReference();
}

Node* Parser::parseReference() {
    // Every chain of references ("item 1 of item 1 of ...", "length of ...",
    // "every item of ...") comes back here once a level.
    DepthGuard guard(*this);
    Node* node = parseTerm(false);
    while (atSymbol("'s")) {
        // Each possessive puts what came before one level deeper.
        guard.deepen();
        ++pos_;
        Node* property = parseTerm(true);
        // The possessive names a property or element of what stands before it.
        Node* innermost = property;
        while (innermost->a && (innermost->kind == NodeKind::Property || innermost->kind == NodeKind::Element)) innermost = innermost->a;
        // This node has no container, so what stood before the possessive is dropped and the node
        // takes its place.
        if (property->kind == NodeKind::Delimiters) {
            node = property;
            continue;
        }
        // Hangs the left side in as the container. For "x's item 2's name" the first pass puts x
        // under "item 2", and the second puts that element under "name", giving the same shape as
        // "name of item 2 of x".
        innermost->a = node;
        property->begin = node->begin;
        node = property;
    }
    return node;
}

// Consumes the class name on success and leaves pos_ alone otherwise. A caller that only wants to
// look, such as parseTerm(), has to save and restore pos_ itself.
std::optional<ElementClass> Parser::matchElementClass(bool& plural) {
    const Token& t = cur();
    if (t.kind != TokenKind::Word || t.piped) return std::nullopt;
    const std::string& w = t.text;
    plural = false;
    // Two-word class, tested before the table. A "text" without "item" after it is not in the
    // table and yields nothing, which leaves it to the other rules in parseTerm().
    if (w == "text" && (isWord(pos_ + 1, "item") || isWord(pos_ + 1, "items"))) {
        plural = isWord(pos_ + 1, "items");
        pos_ += 2;
        return ElementClass::TextItem;
    }
    static const std::map<std::string, std::pair<ElementClass, bool>, std::less<>> classes = {
        {"item", {ElementClass::Item, false}},         {"items", {ElementClass::Item, true}},
        {"character", {ElementClass::Character, false}}, {"characters", {ElementClass::Character, true}},
        {"char", {ElementClass::Character, false}},      {"chars", {ElementClass::Character, true}},
        {"word", {ElementClass::Word, false}},           {"words", {ElementClass::Word, true}},
        {"paragraph", {ElementClass::Paragraph, false}}, {"paragraphs", {ElementClass::Paragraph, true}},
    };
    auto it = classes.find(w);
    if (it == classes.end()) return std::nullopt;
    plural = it->second.second;
    ++pos_;
    return it->second.first;
}

// Searches the tell targets from the innermost outwards for the longest term that starts at pos_.
// It does not consume anything: on a match it sets words to the length of the phrase and notes the
// application in matchedApplication_, and on no match it returns null with words untouched.
const ApplicationTerm* Parser::matchApplicationTerm(size_t& words) const {
    if (tellApplications_.empty()) return nullptr;
    // Inner tell blocks aimed at other targets still see the outer application's words.
    for (auto app = tellApplications_.rbegin(); app != tellApplications_.rend(); ++app) {
        const ApplicationTerm* best = nullptr;
        size_t bestWords = 0;
        for (const auto& term : terminologyFor(*app)) {
            size_t i = pos_;
            size_t count = 0;
            std::string_view phrase = term.phrase;
            bool match = true;
            while (!phrase.empty()) {
                size_t space = phrase.find(' ');
                std::string_view w = phrase.substr(0, space);
                if (!isWord(i++, w)) {
                    match = false;
                    break;
                }
                ++count;
                phrase = space == std::string_view::npos ? std::string_view{} : phrase.substr(space + 1);
            }
            // More words win, so a longer term beats a shorter one that begins the same way; among
            // equals the earlier entry stays. Labels are left out because they mean something only
            // after a command, where parseApplicationTerm() looks for them.
            if (match && count > bestWords && term.kind != ApplicationTerm::Kind::Label) {
                best = &term;
                bestWords = count;
            }
        }
        if (best) {
            words = bestWords;
            matchedApplication_ = *app;
            return best;
        }
        // A target that has terms of its own ends the search even without a match. Only targets
        // without terms let the words of the tell around them through.
        if (!terminologyFor(*app).empty()) break;
    }
    return nullptr;
}

// Tells whether an optional operand follows. It looks at one token only and may say yes for a word
// that later fails to parse; the words in stops are those that continue the surrounding construct,
// as "with" does for parameters.
bool Parser::startsExpression() const {
    const Token& t = cur();
    switch (t.kind) {
    case TokenKind::Integer:
    case TokenKind::Real:
    case TokenKind::String: return true;
    case TokenKind::Symbol: return t.text == "(" || t.text == "{" || t.text == "-" || t.text == "+";
    case TokenKind::Word: {
        if (t.piped) return true;
        static const std::set<std::string, std::less<>> stops = {"end", "else", "then", "to", "in", "of", "with", "and", "or",
                                                                 "using", "by", "from", "times", "at", "given", "as"};
        return !stops.contains(t.text);
    }
    default: return false;
    }
}

// Builds the node for a term found by matchApplicationTerm(), with pos_ still at its first word.
// What may follow depends on the kind: operands for a command, an index and a container for a
// class, a container for a property.
Node* Parser::parseApplicationTerm(const ApplicationTerm& term, size_t words, uint32_t begin) {
    Node* n = make(NodeKind::AppTerm, begin, at(pos_ + words - 1).end);
    // Copied right away, because matching terms inside the operands below writes
    // matchedApplication_ again.
    n->name = matchedApplication_;
    n->label = std::string(term.phrase);
    pos_ += words;
    using K = ApplicationTerm::Kind;
    if (term.kind == K::Command) {
        // Returns the number of words in a label at pos_, or 0 for none. It consumes nothing, so
        // the same test can both guard the direct parameter and drive the loop that reads the
        // labelled ones.
        auto atLabel = [&]() {
            size_t w = 0;
            for (auto app = tellApplications_.rbegin(); app != tellApplications_.rend(); ++app) {
                for (const auto& t : terminologyFor(*app)) {
                    if (t.kind != K::Label) continue;
                    std::string_view phrase = t.phrase;
                    size_t i = pos_;
                    bool match = true;
                    while (!phrase.empty()) {
                        size_t space = phrase.find(' ');
                        if (!isWord(i++, phrase.substr(0, space))) {
                            match = false;
                            break;
                        }
                        phrase = space == std::string_view::npos ? std::string_view{} : phrase.substr(space + 1);
                    }
                    if (match) {
                        w = i - pos_;
                        return w;
                    }
                }
            }
            return w;
        };
        // The unlabelled operand comes first, if there is one. Without the label test, a label
        // directly after the command would be read as the start of an expression.
        if (!atLineEnd() && atLabel() == 0 && (startsExpression() || atWord("in"))) n->kids.push_back(parseExpression());
        while (size_t w = atLabel()) {
            pos_ += w;
            n->kids.push_back(parseExpression());
        }
    } else if (term.kind == K::Class) {
        // An index is a number, string, bracket, minus sign or plain word. A word that begins
        // another application term is not taken as an index. That test overwrites words, which is
        // no longer needed since pos_ has moved past the phrase.
        if (cur().kind == TokenKind::String || cur().kind == TokenKind::Integer || atSymbol("(") || atSymbol("-") ||
            (cur().kind == TokenKind::Word && !isReserved(cur()) && !atWord("of") && startsExpression() && !matchApplicationTerm(words))) {
            n->kids.push_back(parseIndex());
            if (acceptWord("thru") || acceptWord("through")) n->kids.push_back(parseIndex());
        }
        n->a = parseContainerIfAny(nullptr, true);
    } else if (term.kind == K::Property) {
        n->a = parseContainerIfAny(nullptr, false);
    }
    // The container is also appended as the last kid, so kids holds the operands in source order:
    // index, optional second index, then container.
    if (n->a) n->kids.push_back(n->a);
    if (!n->kids.empty()) n->end = std::max(n->end, n->kids.back()->end);
    return n;
}

// Returns null when no container is written. The container is a full reference, so "item 1 of item
// 2 of x" nests to the right. "in" is accepted only on request; for a property it stays unread for
// the code around it, such as a loop header.
Node* Parser::parseContainerIfAny(Node*, bool allowIn) {
    if (acceptWord("of") || (allowIn && acceptWord("in"))) return parseReference();
    return nullptr;
}

// Reads less than a full expression: signs, literals, plain names and brackets. "item i + 1 of x"
// therefore ends the index at i, and a computed index has to be written "item (i + 1) of x".
Node* Parser::parseIndex() {
    DepthGuard guard(*this);
    const Token& t = cur();
    if (atSymbol("-") || atSymbol("+")) {
        Node* n = make(NodeKind::Unary, t.begin);
        n->op = atSymbol("-") ? Op::Negate : Op::Plus;
        ++pos_;
        n->a = parseIndex();
        n->end = n->a->end;
        return n;
    }
    if (t.kind == TokenKind::Integer || t.kind == TokenKind::Real || t.kind == TokenKind::String) {
        Node* n = make(NodeKind::Literal, t.begin, t.end);
        if (t.kind == TokenKind::Integer) n->literal = Value(t.integer);
        else if (t.kind == TokenKind::Real) n->literal = Value(t.real);
        else n->literal = Value(t.text);
        ++pos_;
        return n;
    }
    if (atSymbol("(")) {
        ++pos_;
        Node* inner = parseExpression();
        expectSymbol(")");
        return inner;
    }
    // The name becomes a variable without a look at what follows. Through parseTerm(), "i of x" in
    // "item i of x" would turn into a property i of x and the element would lose its container.
    if (t.kind == TokenKind::Word && !isReserved(t)) {
        ++pos_;
        return variable(t);
    }
    failExpected("expression");
}

// Parses a class name and what belongs to it. With mode Index it looks for an index; callers that
// have already read an ordinal or "every" pass another mode and get no index. The result can also
// be an AppTerm, so callers look at the kind before they touch mode.
Node* Parser::parseElement(ElementMode mode, uint32_t begin, bool afterPossessive) {
    bool plural = false;
    auto cls = matchElementClass(plural);
    if (!cls) {
        // After "every" or an ordinal the class may come from the application being told, so its
        // terms are tried before giving up. Only class terms count here.
        if (cur().kind == TokenKind::Word) {
            size_t words = 0;
            if (const ApplicationTerm* term = matchApplicationTerm(words); term && term->kind == ApplicationTerm::Kind::Class) {
                return parseApplicationTerm(*term, words, begin);
            }
        }
        failExpected("class name");
    }
    Node* n = make(NodeKind::Element, begin, at(pos_ - 1).end);
    n->sub = static_cast<uint8_t>(*cls);
    n->mode = static_cast<uint8_t>(mode);
    if (mode == ElementMode::Index) {
        // A plain word counts as an index, so "item i" works, while reserved words do not: in
        // "items of x" the "of" begins the container.
        bool hasIndex = cur().kind == TokenKind::Integer || cur().kind == TokenKind::Real || atSymbol("(") || atSymbol("-") ||
                        (cur().kind == TokenKind::Word && !isReserved(cur()) && !atWord("of") && !atWord("in"));
        if (!hasIndex) {
            if (!plural) failExpected("expression");
            // A plural without an index means all of them: "words of x" is the same as "every word
            // of x". With an index, a plural needs "thru", so "items 2 of x" is an error while
            // "items 2 thru 3 of x" is a Range.
            n->mode = static_cast<uint8_t>(ElementMode::Every);
        } else {
            n->b = parseIndex();
            if (acceptWord("thru") || acceptWord("through")) {
                n->mode = static_cast<uint8_t>(ElementMode::Range);
                n->c = parseIndex();
            } else if (plural) {
                failExpected("\u201Cthru\u201D");
            }
            n->end = (n->c ? n->c : n->b)->end;
        }
    }
    // After a possessive the container stands on the left: "x's item 2" leaves a null here and
    // parseReference() fills it in.
    if (!afterPossessive) {
        if (Node* container = parseContainerIfAny(nullptr, true)) {
            n->a = container;
            n->end = container->end;
        }
    }
    return n;
}

// Tries the forms from the most specific to the most general, and the order matters because they
// share first words. "text item delimiters" must come before the class "text item", "text
// returned" before the plain word "text", and a name with "of" before a bare variable.
Node* Parser::parseTerm(bool afterPossessive) {
    while (atWord("the") && at(pos_ + 1).kind == TokenKind::Word) ++pos_;
    const Token& t = cur();
    uint32_t begin = t.begin;
    if (t.kind != TokenKind::Word || t.piped) {
        if (afterPossessive && !(t.kind == TokenKind::Word)) failExpected("property name");
        // A piped name before "of" is taken as a record label or property, even when its text is a
        // keyword: "|end| of r" asks for the property and not for a position.
        if (t.piped && atWord("of") == false && isWord(pos_ + 1, "of")) {
            Node* n = make(NodeKind::Property, begin, t.end);
            n->name = t.text;
            n->label = t.text;
            ++pos_;
            n->a = parseContainerIfAny(nullptr, false);
            n->end = n->a->end;
            return n;
        }
        if (afterPossessive) {
            Node* n = make(NodeKind::Property, begin, t.end);
            n->name = t.text;
            n->label = t.text;
            ++pos_;
            return n;
        }
        return parsePrimary();
    }

    size_t words = 0;
    // Comes before the built-in forms, so inside a tell the application's words win over a class
    // or property spelled the same.
    if (const ApplicationTerm* term = matchApplicationTerm(words)) return parseApplicationTerm(*term, words, begin);

    const std::string& w = t.text;
    if (atPhrase({"text", "item", "delimiters"}) || (w == "applescript" && at(pos_ + 1).kind == TokenKind::Symbol && at(pos_ + 1).text == "'s" && isWord(pos_ + 2, "text") &&
         isWord(pos_ + 3, "item") && isWord(pos_ + 4, "delimiters"))) {
        // Skips "applescript" and the possessive, so the three words that follow are handled alike
        // in both spellings. begin still points at the first word.
        if (w == "applescript") pos_ += 2;
        Node* n = make(NodeKind::Delimiters, begin, at(pos_ + 2).end);
        pos_ += 3;
        if (atWord("of") && isWord(pos_ + 1, "applescript")) {
            n->end = at(pos_ + 1).end;
            pos_ += 2;
        }
        return n;
    }
    if (int ordinal = ordinalIndex(w)) {
        ++pos_;
        // Asking for Every keeps parseElement() from looking for an index after the class. The
        // mode is then changed to Index with the ordinal as a literal, so "third word of x" gives
        // the same fields as "word 3 of x".
        Node* n = parseElement(ElementMode::Every, begin, afterPossessive);
        if (n->kind == NodeKind::AppTerm) return n;
        if (n->mode != static_cast<uint8_t>(ElementMode::Every)) failExpected("\u201Cof\u201D");
        Node* index = make(NodeKind::Literal, t.begin, t.end);
        index->literal = Value(static_cast<int64_t>(ordinal));
        n->mode = static_cast<uint8_t>(ElementMode::Index);
        n->b = index;
        return n;
    }
    static const std::map<std::string, ElementMode, std::less<>> positional = {
        {"last", ElementMode::Last}, {"middle", ElementMode::Middle}, {"some", ElementMode::Some},
        {"front", ElementMode::First}, {"back", ElementMode::Last}, {"every", ElementMode::Every}};
    if (auto it = positional.find(w); it != positional.end()) {
        ++pos_;
        Node* n = parseElement(ElementMode::Every, begin, afterPossessive);
        if (n->kind == NodeKind::Element) n->mode = static_cast<uint8_t>(it->second);
        return n;
    }
    bool plural = false;
    {
        // Only a look ahead: matchElementClass() moves pos_, so it is set back and parseElement()
        // reads the class again itself.
        size_t saved = pos_;
        if (matchElementClass(plural)) {
            pos_ = saved;
            return parseElement(ElementMode::Index, begin, afterPossessive);
        }
    }
    // "text" is a range of characters only when an index follows, because the same word is also a
    // class name and begins "text returned". A plain name as index counts only with "thru" after
    // it, as in "text i thru j of s".
    if (w == "text" && (at(pos_ + 1).kind == TokenKind::Integer || isWord(pos_ + 1, "item") ||
                        (at(pos_ + 1).kind == TokenKind::Symbol && (at(pos_ + 1).text == "(" || at(pos_ + 1).text == "-")) ||
                        (at(pos_ + 1).kind == TokenKind::Word && !isReserved(at(pos_ + 1)) && isWord(pos_ + 2, "thru")))) {
        ++pos_;
        Node* n = make(NodeKind::Element, begin, t.end);
        n->sub = static_cast<uint8_t>(ElementClass::Text);
        n->b = parseIndex();
        if (acceptWord("thru") || acceptWord("through")) {
            n->mode = static_cast<uint8_t>(ElementMode::Range);
            n->c = parseIndex();
        } else {
            // A single index is stored as a range with equal ends: "text 3 of s" is the range 3 to
            // 3, and b and c point at the same node.
            n->mode = static_cast<uint8_t>(ElementMode::Range);
            n->c = n->b;
        }
        n->end = n->c->end;
        if (!afterPossessive) {
            if (Node* container = parseContainerIfAny(nullptr, true)) {
                n->a = container;
                n->end = container->end;
            }
        }
        return n;
    }
    // These need "of" directly after them, since "end" is otherwise the word that closes a block.
    // The result can be a target for "set" and "copy".
    if ((w == "end" || w == "beginning") && isWord(pos_ + 1, "of")) {
        Node* n = make(NodeKind::Position, begin);
        n->sub = w == "end" ? 1 : 0;
        pos_ += 2;
        n->a = parseReference();
        n->end = n->a->end;
        return n;
    }
    // Properties of two words, whose name is stored with one space, as in "quoted form". They are
    // matched here because the rule for one word needs "of" right behind the first word, and
    // "quoted" would otherwise end up as a variable.
    static const std::vector<std::pair<std::string_view, std::string_view>> phraseProperties = {
        {"button", "returned"}, {"text", "returned"}, {"gave", "up"}, {"quoted", "form"}, {"date", "string"}, {"time", "string"}};
    for (const auto& [first, second] : phraseProperties) {
        if (isWord(pos_, first) && isWord(pos_ + 1, second)) {
            Node* n = make(NodeKind::Property, begin, at(pos_ + 1).end);
            n->name = std::string(first) + " " + std::string(second);
            n->label = sourceText(begin, n->end);
            pos_ += 2;
            if (!afterPossessive) {
                n->a = parseContainerIfAny(nullptr, false);
                if (!n->a) failExpected("\u201Cof\u201D");
                n->end = n->a->end;
            }
            return n;
        }
    }
    // After a possessive a word left over here is a property name, reserved or not, so "x's
    // result" is a Property and not the Result node.
    if (afterPossessive) {
        Node* n = make(NodeKind::Property, begin, t.end);
        n->name = w;
        n->label = sourceText(t.begin, t.end);
        ++pos_;
        return n;
    }
    if (isWord(pos_ + 1, "of") && w != "count" && w != "number" && w != "get") {
        // Any name followed by "of" is a property: a record's label or a built-in one (length, class, ...).
        Node* n = make(NodeKind::Property, begin, t.end);
        n->name = w;
        n->label = sourceText(t.begin, t.end);
        // Skips the name and "of" together. "count" is excluded above so that "count of x" reaches
        // parsePrimary() and becomes the Count command.
        pos_ += 2;
        n->a = parseReference();
        n->end = n->a->end;
        return n;
    }
    return parsePrimary();
}

// Newlines are allowed after the opening brace and around items, so a literal may run over several
// lines without a continuation mark. "{}" gives an empty list.
Node* Parser::parseListOrRecord() {
    DepthGuard guard(*this);
    uint32_t begin = cur().begin;
    ++pos_;
    skipNewlines();
    bool isRecord = false;
    {
        // Looks ahead without moving pos_: one or more words and then a colon mean a record, as in
        // {first name:"A"}. The first entry decides for the whole literal, so a later entry
        // without a label is an error in a record.
        size_t i = pos_;
        while (at(i).kind == TokenKind::Word) ++i;
        isRecord = i > pos_ && at(i).kind == TokenKind::Symbol && at(i).text == ":";
    }
    Node* n = make(isRecord ? NodeKind::RecordLiteral : NodeKind::ListLiteral, begin);
    if (!atSymbol("}")) {
        do {
            skipNewlines();
            if (isRecord) {
                size_t start = pos_;
                std::string key;
                // A label may have several words, which are joined with one space, so the spacing
                // in the source does not affect the key.
                while (cur().kind == TokenKind::Word) {
                    if (!key.empty()) key += " ";
                    key += cur().text;
                    ++pos_;
                }
                if (pos_ == start) failExpected("property name");
                uint32_t labelEnd = at(pos_ - 1).end;
                std::string label = at(start).piped ? at(start).text : sourceText(at(start).begin, labelEnd);
                if (std::find(n->names.begin(), n->names.end(), key) != n->names.end()) {
                    fail(at(start), "The " + label + " property is specified more than once.");
                }
                expectSymbol(":");
                // names, labels and kids are pushed together and share an index; entry i of each
                // describes the same field.
                n->names.push_back(key);
                n->labels.push_back(label);
            }
            n->kids.push_back(parseExpression());
            skipNewlines();
        } while (acceptSymbol(","));
    }
    n->end = cur().end;
    expectSymbol("}");
    return n;
}

Node* Parser::parseCall(uint32_t begin, const std::string& name, const std::string& label) {
    Node* n = make(NodeKind::Call, begin);
    n->name = name;
    n->label = label;
    expectSymbol("(");
    if (!atSymbol(")")) {
        do {
            n->kids.push_back(parseExpression());
        } while (acceptSymbol(","));
    }
    n->end = cur().end;
    expectSymbol(")");
    // The handler may come later in the source, so the call is only remembered here and resolve()
    // sets its slot.
    calls_.push_back(n);
    return n;
}

// Expects pos_ just after the command's own words. It reads the direct parameter first and then
// labelled ones in any order, until a token fits none of them; that token is left for the caller.
Node* Parser::parseCommand(Command command, uint32_t begin) {
    Node* n = make(NodeKind::Command, begin, at(pos_ - 1).end);
    n->sub = static_cast<uint8_t>(command);
    auto add = [&](Param p, Node* value) {
        if (n->param(p)) fail(at(pos_ - 1), "The " + sourceText(at(pos_ - 1).begin, at(pos_ - 1).end) + " parameter is specified more than once.");
        n->params.emplace_back(p, value);
    };
    // Stores a fixed word such as "stop" or "critical" as text. As an expression it would be taken
    // for a variable of that name.
    auto literalWord = [&]() {
        Node* lit = make(NodeKind::Literal, cur().begin, cur().end);
        lit->literal = Value(cur().text);
        ++pos_;
        return lit;
    };
    switch (command) {
    case Command::CurrentDate:
        break;
    case Command::Activate:
        if (!atLineEnd() && startsExpression()) n->a = parseExpression();
        break;
    case Command::Delay:
        if (!atLineEnd() && startsExpression()) n->a = parseExpression();
        break;
    case Command::Count:
        // Optional, so "count x" and "count of x" give the same node.
        acceptWord("of");
        n->a = parseExpression();
        break;
    default:
        n->a = parseExpression();
        break;
    }
    while (true) {
        if (command == Command::DisplayDialog || command == Command::DisplayAlert) {
            if (acceptPhrase({"default", "answer"})) add(Param::DefaultAnswer, parseExpression());
            else if (acceptWord("buttons")) add(Param::Buttons, parseExpression());
            else if (acceptPhrase({"default", "button"})) add(Param::DefaultButton, parseExpression());
            else if (acceptPhrase({"cancel", "button"})) add(Param::CancelButton, parseExpression());
            else if (acceptPhrase({"with", "title"})) add(Param::Title, parseExpression());
            else if (acceptPhrase({"with", "icon"})) {
                if (atWord("stop") || atWord("note") || atWord("caution")) add(Param::Icon, literalWord());
                else add(Param::Icon, parseExpression());
            } else if (acceptPhrase({"giving", "up", "after"})) add(Param::GivingUpAfter, parseExpression());
            else if (acceptPhrase({"with", "hidden", "answer"})) {
                Node* lit = make(NodeKind::Literal, at(pos_ - 1).begin, at(pos_ - 1).end);
                // Written without a value, "with hidden answer" means true, so a literal is made
                // for it. "hidden answer" with an expression fills the same parameter, and both
                // reach readers of the tree in one form.
                lit->literal = Value(true);
                add(Param::HiddenAnswer, lit);
            } else if (acceptPhrase({"hidden", "answer"})) add(Param::HiddenAnswer, parseExpression());
            else if (command == Command::DisplayAlert && acceptWord("message")) add(Param::Message, parseExpression());
            else if (command == Command::DisplayAlert && acceptWord("as")) {
                if (!(atWord("critical") || atWord("informational") || atWord("warning"))) failExpected("\u201Ccritical\u201D");
                add(Param::As, literalWord());
            } else break;
        } else if (command == Command::Keystroke || command == Command::KeyCode) {
            if (acceptWord("using")) add(Param::Using, parseExpression());
            else break;
        } else {
            // Other commands take no labelled parameters, so what follows belongs to the code
            // around the command.
            break;
        }
    }
    n->end = std::max(n->end, cur().begin > 0 ? at(pos_ - 1).end : n->end);
    return n;
}

// Handles what stands for itself: literals, brackets, commands, constants, calls and variables.
// Words with a fixed meaning are tried first, and only what none of them claims becomes a
// variable.
Node* Parser::parsePrimary() {
    const Token& t = cur();
    uint32_t begin = t.begin;
    switch (t.kind) {
    case TokenKind::Integer: {
        Node* n = make(NodeKind::Literal, t.begin, t.end);
        n->literal = Value(t.integer);
        ++pos_;
        return n;
    }
    case TokenKind::Real: {
        Node* n = make(NodeKind::Literal, t.begin, t.end);
        n->literal = Value(t.real);
        ++pos_;
        return n;
    }
    case TokenKind::String: {
        Node* n = make(NodeKind::Literal, t.begin, t.end);
        n->literal = Value(t.text);
        ++pos_;
        return n;
    }
    case TokenKind::Symbol:
        if (t.text == "(") {
            ++pos_;
            Node* inner = parseExpression();
            expectSymbol(")");
            // Brackets leave no node of their own; grouping shows only in the shape of the tree.
            return inner;
        }
        if (t.text == "{") return parseListOrRecord();
        failExpected("expression");
    case TokenKind::Newline:
    case TokenKind::End:
        failExpected("expression");
    case TokenKind::Word:
        break;
    }

    const std::string w = t.text;
    if (t.piped) {
        // A piped name is checked before the keywords below, so |tab| is a variable and |tab|(1) a
        // call, never the tab character.
        if (isWord(pos_ + 1, "(") || (at(pos_ + 1).kind == TokenKind::Symbol && at(pos_ + 1).text == "(")) {
            ++pos_;
            return parseCall(begin, w, w);
        }
        ++pos_;
        return variable(t);
    }
    auto literal = [&](Value v, size_t words = 1) {
        Node* n = make(NodeKind::Literal, t.begin, at(pos_ + words - 1).end);
        n->literal = std::move(v);
        pos_ += words;
        return n;
    };
    if (w == "true") return literal(Value(true));
    if (w == "false") return literal(Value(false));
    if (atPhrase({"missing", "value"})) return literal(Value(MissingValue{}), 2);
    // parseStatement() takes a "return" at the start of a statement, so here the word is a value,
    // as in "a & return & b", and stands for the carriage return character.
    if (w == "return") return literal(Value("\r"));
    if (w == "linefeed") return literal(Value("\n"));
    if (w == "tab") return literal(Value("\t"));
    if (w == "space") return literal(Value(" "));
    if (w == "quote") return literal(Value("\""));
    if (w == "pi") return literal(Value(3.14159265358979));
    static const std::array<std::string_view, 12> months = {"january", "february", "march",     "april",   "may",      "june",
                                                            "july",    "august",   "september", "october", "november", "december"};
    static const std::array<std::string_view, 7> weekdays = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    for (size_t i = 0; i < months.size(); ++i) {
        // Months count from 1 and so do weekdays, with Sunday as 1, while the modifiers further
        // down count from 0. The names are not reserved but are matched before variables, so "set
        // may to 3" has a Literal as target and checkTarget() refuses it.
        if (w == months[i]) return literal(Value(Constant{Constant::Kind::Month, static_cast<int>(i) + 1}));
    }
    for (size_t i = 0; i < weekdays.size(); ++i) {
        if (w == weekdays[i]) return literal(Value(Constant{Constant::Kind::Weekday, static_cast<int>(i) + 1}));
    }
    static const std::array<std::string_view, 4> modifiers = {"command", "shift", "option", "control"};
    for (size_t i = 0; i < modifiers.size(); ++i) {
        // "down" is part of the constant. Without it "shift" or "option" goes on to the end of
        // this method and can be a variable.
        if (w == modifiers[i] && isWord(pos_ + 1, "down")) return literal(Value(Constant{Constant::Kind::Modifier, static_cast<int>(i)}), 2);
    }
    if (atPhrase({"current", "date"})) {
        pos_ += 2;
        return parseCommand(Command::CurrentDate, begin);
    }
    if (atPhrase({"display", "dialog"})) {
        pos_ += 2;
        return parseCommand(Command::DisplayDialog, begin);
    }
    if (atPhrase({"display", "alert"})) {
        pos_ += 2;
        return parseCommand(Command::DisplayAlert, begin);
    }
    if (atPhrase({"key", "code"})) {
        pos_ += 2;
        return parseCommand(Command::KeyCode, begin);
    }
    if (atPhrase({"open", "location"})) {
        pos_ += 2;
        return parseCommand(Command::OpenLocation, begin);
    }
    if (atPhrase({"do", "shell", "script"})) {
        pos_ += 3;
        return parseCommand(Command::DoShellScript, begin);
    }
    static const std::map<std::string, Command, std::less<>> single = {
        {"keystroke", Command::Keystroke}, {"activate", Command::Activate}, {"delay", Command::Delay},
        {"log", Command::Log},             {"count", Command::Count},       {"get", Command::Get}};
    if (auto it = single.find(w); it != single.end()) {
        ++pos_;
        return parseCommand(it->second, begin);
    }
    if (w == "application" || w == "app") {
        Node* n = make(NodeKind::Application, begin);
        ++pos_;
        // The name is a single unary operand, so in "application a & b" only a is the name and the
        // "&" applies to the Application node.
        n->a = parseUnary();
        n->end = n->a->end;
        return n;
    }
    if (w == "result") {
        ++pos_;
        return make(NodeKind::Result, t.begin, t.end);
    }
    if (w == "me" || w == "it") {
        ++pos_;
        return make(NodeKind::Me, t.begin, t.end);
    }
    if (w == "my" || w == "its") {
        ++pos_;
        const Token& name = cur();
        if (atPhrase({"text", "item", "delimiters"})) {
            Node* n = make(NodeKind::Delimiters, begin, at(pos_ + 2).end);
            pos_ += 3;
            return n;
        }
        if (name.kind != TokenKind::Word || (isReserved(name) && !name.piped)) failExpected("identifier");
        ++pos_;
        if (atSymbol("(")) return parseCall(begin, name.text, name.piped ? name.text : sourceText(name.begin, name.end));
        Node* v = variable(name);
        v->begin = begin;
        // Mode 1 makes resolve() use a global slot even where a local or parameter has the same
        // name. The node's begin is moved back to take in "my" or "its".
        v->mode = 1;
        return v;
    }
    int cls = classNumber(w);
    // A class name used as a value, as in "class of x is text". This must come before the
    // reserved-word test below, which would refuse these words.
    if (cls >= 0) return literal(Value(Constant{Constant::Kind::Class, cls}));
    // From here on the word would be a name, so reserved words without a meaning as a value end in
    // an error.
    if (isReserved(t)) failExpected("expression");
    ++pos_;
    if (atSymbol("(")) return parseCall(begin, w, sourceText(t.begin, t.end));
    return variable(t);
}

// ---------------------------------------------------------------- resolution

void Parser::resolve() {
    // Declared globals keep their order, so the initialisers stored by parseProperty() at the same
    // indexes still belong to them. Further globals are appended behind them.
    program_->globalNames = scriptGlobals_;
    // Finds the slot of a global or makes one. A name first met through "my x" or a handler's own
    // "global x" is added here with a null initialiser, so both lists keep the same length.
    auto globalSlot = [this](const std::string& name) {
        auto& names = program_->globalNames;
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) return static_cast<int>(it - names.begin());
        names.push_back(name);
        program_->propertyInitialisers.push_back(nullptr);
        return static_cast<int>(names.size() - 1);
    };
    auto resolveScope = [&](Scope& scope, Handler& handler) {
        std::map<std::string, int, std::less<>> locals;
        // The size is read before the insertion, so new names get 0, 1, 2 and so on. With
        // parameters a and b and a declared local c, the slots are 0, 1 and 2. Parameters must
        // come first to hold 0 to n-1; a local that repeats a parameter keeps the parameter's
        // slot.
        for (const auto& p : scope.parameters) locals.emplace(p, static_cast<int>(locals.size()));
        for (const auto& l : scope.locals) locals.emplace(l, static_cast<int>(locals.size()));
        bool isGlobalScope = &scope == &runScope_;
        for (Node* v : scope.variables) {
            auto it = locals.find(v->name);
            bool declaredGlobal = scope.globals.contains(v->name) ||
                                  std::find(scriptGlobals_.begin(), scriptGlobals_.end(), v->name) != scriptGlobals_.end();
            // Parameters and declared locals hide a global of the same name, and "my" reaches past
            // them. With a property p and a parameter p, "p" in that handler is the parameter and
            // "my p" the property.
            if (v->mode == 1 || (it == locals.end() && declaredGlobal)) {
                v->global = true;
                v->slot = globalSlot(v->name);
            } else if (it != locals.end()) {
                v->slot = it->second;
            } else {
                // Any other name becomes a local at its first use, and later uses find the entry.
                // A top-level variable that is never declared global is therefore a different
                // variable from one of the same name in a handler.
                v->slot = static_cast<int>(locals.size());
                locals.emplace(v->name, v->slot);
            }
        }
        (void)isGlobalScope;
        handler.localCount = static_cast<int>(locals.size());
    };
    resolveScope(runScope_, program_->run);
    for (size_t i = 0; i < program_->handlers.size(); ++i) resolveScope(*handlerScopes_[i], program_->handlers[i]);
    // All handlers are stored by now, so calls can refer forwards as well as back. A name without
    // a handler gets -1, and parsing still succeeds.
    for (Node* call : calls_) call->slot = program_->findHandler(call->name);
}

}  // namespace platform::ascript
