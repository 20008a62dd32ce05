/*
 * Turns script text into a tree of nodes by recursive descent: the statement and expression
 * methods share one cursor, pos_, over the token vector, and parse() hands the finished Program to
 * the caller. Token methods starting with "at" or "is" only look, while those starting with
 * "accept", "expect" or "skip" may move the cursor. scope_ selects the name tables in use,
 * beginning with those of the run scope. Nesting is counted in depth_ through DepthGuard, because
 * each level of nested source also takes native stack.
 */
#pragma once

#include "Platform/AppleScript/Node.hpp"
#include "Platform/AppleScript/Terminology.hpp"
#include "Platform/AppleScript/Token.hpp"

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ascript {

// Builds the syntax tree of a script and resolves every variable to a slot.
// Throws ScriptException (-2741 with the byte range) for a syntax error.
class Parser {
public:
    explicit Parser(std::string_view source);
    std::unique_ptr<Program> parse();

private:
    struct Scope {
        std::vector<Node*> variables;
        std::set<std::string> assigned;
        std::set<std::string> locals;
        std::set<std::string> globals;
        std::vector<std::string> parameters;
    };

    // statements
    void parseHandler();
    void parseProperty();
    Node* parseBlock();
    Node* parseStatement();
    Node* parseSet();
    Node* parseCopy();
    Node* parseIf();
    Node* parseRepeat();
    Node* parseTry();
    Node* parseError();
    Node* parseTell();
    void parseDeclaration(bool global);
    void expectEnd(std::string_view blockWord);

    // expressions
    Node* parseExpression();
    Node* parseOr();
    Node* parseAnd();
    Node* parseNot();
    Node* parseComparison();
    Node* parseAs();
    Node* parseConcat();
    Node* parseAdditive();
    Node* parseMultiplicative();
    Node* parsePower();
    Node* parseUnary();
    Node* parseReference();
    Node* parseTerm(bool afterPossessive);
    Node* parsePrimary();
    Node* parseIndex();
    Node* parseElement(ElementMode mode, uint32_t begin, bool afterPossessive);
    Node* parseContainerIfAny(Node* node, bool allowIn);
    Node* parseCommand(Command command, uint32_t begin);
    Node* parseCall(uint32_t begin, const std::string& name, const std::string& label);
    Node* parseListOrRecord();
    Node* parseApplicationTerm(const ApplicationTerm& term, size_t words, uint32_t begin);
    std::optional<Op> matchComparison();
    std::optional<ElementClass> matchElementClass(bool& plural);
    // Being const, it leaves the cursor where it is and reports through words, so moving past the
    // phrase is left to a non-const method.
    const ApplicationTerm* matchApplicationTerm(size_t& words) const;
    bool startsExpression() const;

    // tokens
    const Token& cur() const { return tokens_[pos_]; }
    // Clamps an index past the end: with 5 tokens, at(9) gives tokens_[4], so lookahead needs no
    // check of its own. tokens_ must not be empty, since size() - 1 would wrap around.
    const Token& at(size_t i) const { return tokens_[std::min(i, tokens_.size() - 1)]; }
    bool isWord(size_t i, std::string_view w) const;
    bool atWord(std::string_view w) const { return isWord(pos_, w); }
    bool acceptWord(std::string_view w);
    bool atPhrase(std::initializer_list<std::string_view> words) const;
    bool acceptPhrase(std::initializer_list<std::string_view> words);
    bool atSymbol(std::string_view s) const;
    bool acceptSymbol(std::string_view s);
    bool atLineEnd() const;
    void expectLineEnd();
    void expectWord(std::string_view w);
    void expectSymbol(std::string_view s);
    void skipNewlines();
    bool isReserved(const Token& t) const;
    std::string describe(const Token& t) const;
    [[noreturn]] void failExpected(std::string_view what) const;
    [[noreturn]] void fail(const Token& t, const std::string& message) const;
    std::string sourceText(uint32_t begin, uint32_t end) const;

    // nodes
    Node* make(NodeKind kind, uint32_t begin, uint32_t end = 0);
    Node* variable(const Token& t);
    void markAssigned(Node* target);
    void checkTarget(Node* target);
    void resolve();

    // Holds one level of nesting, or more through deepen(), while a form is
    // parsed; past the limit the script is refused.
    struct DepthGuard {
        Parser& parser;
        int levels = 0;
        explicit DepthGuard(Parser& p) : parser(p) { deepen(); }
        // A copy would subtract the same levels from depth_ a second time.
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        // Gives back all levels in one step, on a normal return and also when a ScriptException
        // unwinds through the parse.
        ~DepthGuard() { parser.depth_ -= levels; }
        void deepen();
    };

    // Only a view: the script text has to stay alive as long as the parser reads it.
    std::string_view source_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    std::unique_ptr<Program> program_;
    Scope runScope_;
    // Held by pointer so that a Scope keeps its address when the vector grows and scope_ can go on
    // pointing to it.
    std::vector<std::unique_ptr<Scope>> handlerScopes_;
    // Points into this object from the start, so a Parser has to stay where it was built.
    Scope* scope_ = &runScope_;
    std::vector<std::string> scriptGlobals_;
    std::vector<std::string> tellApplications_;
    // Mutable so that a const matching method can write it.
    mutable std::string matchedApplication_;
    std::vector<Node*> calls_;
    int depth_ = 0;
    int loopDepth_ = 0;
};

}  // namespace platform::ascript
