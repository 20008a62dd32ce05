/*
 * Reads a reply's value through views that pair a shared root with a raw pointer to one node
 * inside it. The reads go through node(), where a missing node stands for null. A part carries the
 * same root, so its pointer stays valid while the part lives. The rvalue forms hand the root on
 * instead of sharing it, so takeText() at the end of such a chain can find a single owner and move
 * the text out.
 */
#include "Kx/Server/ServerValue.hpp"

#include <ostream>

namespace kx {

namespace kx_server_value_detail {
namespace {

// Lives until the program ends, so node() can return a reference to it.
const platform::Value& nullValue() {
    static const platform::Value null;
    return null;
}

} // namespace
} // namespace kx_server_value_detail

ServerValue::ServerValue(platform::Value value)
    : root_(std::make_shared<platform::Value>(std::move(value))), node_(root_.get()) {}

const platform::Value& ServerValue::node() const {
    return node_ != nullptr ? *node_ : kx_server_value_detail::nullValue();
}

std::optional<ServerText> ServerValue::text() const {
    const auto* text = node().string();
    if (text == nullptr) return std::nullopt;
    return ServerText(*text);
}

std::optional<ServerText> ServerValue::takeText() && {
    const auto* text = node().string();
    if (text == nullptr) return std::nullopt;
    // With a count of one no other view can see the emptied string. The cast is allowed because
    // the root was made as a non-const Value.
    if (root_.use_count() == 1) {
        // Nobody else sees the value: its text may leave it.
        auto* owned = const_cast<std::string*>(text);
        auto taken = ServerText(std::move(*owned));
        // Must follow the move: the text lies inside the root, which this destroys.
        root_.reset();
        node_ = nullptr;
        return taken;
    }
    return ServerText(*text);
}

bool ServerValue::textEquals(std::string_view text) const {
    const auto* own = node().string();
    return own != nullptr && *own == text;
}

bool ServerValue::textStartsWith(std::string_view prefix) const {
    const auto* own = node().string();
    return own != nullptr && own->starts_with(prefix);
}

bool ServerValue::textEndsWith(std::string_view suffix) const {
    const auto* own = node().string();
    return own != nullptr && own->ends_with(suffix);
}

size_t ServerValue::count() const {
    if (const auto* array = node().array()) return array->size();
    if (const auto* dictionary = node().dictionary()) return dictionary->size();
    return 0;
}

ServerValue::Elements ServerValue::elements() const {
    const auto* array = node().array();
    return array != nullptr ? Elements(root_, array) : Elements();
}

std::optional<ServerValue> ServerValue::member(std::string_view key) const& {
    const auto* found = node().find(key);
    if (found == nullptr) return std::nullopt;
    return ServerValue(root_, found);
}

std::optional<ServerValue> ServerValue::member(std::string_view key) && {
    const auto* found = node().find(key);
    if (found == nullptr) return std::nullopt;
    // `found` stays valid, since moving the root pointer leaves the value where it is. After a
    // missing key this view is unchanged.
    node_ = nullptr;
    return ServerValue(std::move(root_), found);
}

std::vector<ServerValue::Member> ServerValue::members() const {
    std::vector<Member> members;
    if (const auto* dictionary = node().dictionary()) {
        members.reserve(dictionary->size());
        for (const auto& [name, value] : *dictionary) members.push_back({ServerText(name), ServerValue(root_, &value)});
    }
    return members;
}

std::string ServerValue::logged() const { return replyText(node()); }

// The limit counts bytes of compact JSON here, but characters in textShown().
std::string ServerValue::shown() const { return replyText(node(), shownTextLength); }

std::string ServerValue::textLogged() const {
    const auto* text = node().string();
    return text != nullptr ? loggedText(*text) : logged();
}

std::string ServerValue::textShown() const {
    const auto* text = node().string();
    return text != nullptr ? shownText(*text) : shown();
}

std::string replyText(const std::optional<ServerValue>& response) {
    return response ? response->logged() : std::string("nil");
}

void PrintTo(const ServerValue& value, std::ostream* out) { *out << value.logged(); }

} // namespace kx
