/*
 * Looks up the vocabulary and the proper spelling of a few applications by their folded,
 * lower-case name. Both functions compare the name exactly and know the same names, so adding an
 * application takes a term table and a line in each function. The tables are constexpr arrays with
 * static storage, so the spans handed out stay valid for the whole run.
 */
#include "Platform/AppleScript/Terminology.hpp"

namespace platform::ascript {

namespace {

using K = ApplicationTerm::Kind;

constexpr ApplicationTerm safari[] = {
    {"do javascript", K::Command}, {"window", K::Class},         {"windows", K::Class},  {"tab", K::Class},
    {"tabs", K::Class},            {"document", K::Class},       {"documents", K::Class}, {"current tab", K::Property},
    {"url", K::Property},          {"name", K::Property},        {"source", K::Property}, {"in", K::Label},
};

constexpr ApplicationTerm chrome[] = {
    {"execute", K::Command}, {"window", K::Class},         {"windows", K::Class}, {"tab", K::Class},
    {"tabs", K::Class},      {"active tab", K::Property},  {"url", K::Property},  {"title", K::Property},
    {"javascript", K::Label},
};

// Singular and plural are separate phrases, and each phrase is lower case with single spaces, to
// fit the folded form the header asks for.
constexpr ApplicationTerm excel[] = {
    {"make", K::Command},              {"activate object", K::Command},    {"autofit", K::Command},
    {"get end", K::Command},           {"workbook", K::Class},             {"workbooks", K::Class},
    {"worksheet", K::Class},           {"worksheets", K::Class},           {"sheet", K::Class},
    {"sheets", K::Class},              {"range", K::Class},                {"cell", K::Class},
    {"cells", K::Class},               {"row", K::Class},                  {"rows", K::Class},
    {"column", K::Class},              {"columns", K::Class},              {"active workbook", K::Property},
    {"active sheet", K::Property},     {"value", K::Property},             {"name", K::Property},
    {"first row index", K::Property},  {"used range", K::Property},        {"entire column", K::Property},
    {"formula", K::Property},          {"toward the top", K::Enumerator},  {"toward the bottom", K::Enumerator},
    {"toward the left", K::Enumerator}, {"toward the right", K::Enumerator}, {"new", K::Label},
    {"at", K::Label},                  {"with properties", K::Label},      {"direction", K::Label},
};

}  // namespace

// Gives an empty span for a name without a table. A name with capitals also ends there, so the
// caller has to fold it first.
std::span<const ApplicationTerm> terminologyFor(std::string_view name) {
    if (name == "safari") return safari;
    if (name == "google chrome") return chrome;
    if (name == "microsoft excel") return excel;
    return {};
}

// A name without an entry comes back as the caller's own view, still folded, so that result lives
// only as long as the text behind the argument.
std::string_view applicationDisplayName(std::string_view name) {
    if (name == "safari") return "Safari";
    if (name == "google chrome") return "Google Chrome";
    if (name == "microsoft excel") return "Microsoft Excel";
    return name;
}

}  // namespace platform::ascript
