#pragma once

#include "Kx/Server/ServerText.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Date.hpp"
#include "Platform/Core/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// A value read from a server's reply, or a part of one. Its texts (strings
// and member names) come out only as ServerText, so a text that the server
// sent reaches a log line, an error or a window only through ServerText's
// renderings; numbers, dates and bytes come out as they are. There is no
// way to a plain string but wholeUnmasked(), asked for by name.
//
// Parts share the value they were taken from: a member or an element is a
// view that keeps the whole value alive, and copies of either are cheap.
// A part taken from a value that is not used again (an rvalue that holds
// the only reference) takes that reference over, so that its text can be
// moved out of it with takeText() instead of copied: a reply's text can be
// as long as the reply.
class ServerValue {
public:
    using Type = platform::Value::Type;

    // Null.
    ServerValue() = default;
    explicit ServerValue(platform::Value value);
    ServerValue(const ServerValue&) = default;
    ServerValue& operator=(const ServerValue&) = default;
    // A value moved from reads as null.
    ServerValue(ServerValue&& other) noexcept
        : root_(std::move(other.root_)), node_(std::exchange(other.node_, nullptr)) {}
    ServerValue& operator=(ServerValue&& other) noexcept {
        if (this != &other) {
            root_ = std::move(other.root_);
            node_ = std::exchange(other.node_, nullptr);
        }
        return *this;
    }

    Type type() const { return node().type(); }
    bool isNull() const { return node().isNull(); }
    bool isText() const { return type() == Type::string; }

    std::optional<bool> asBool() const { return node().asBool(); }
    std::optional<int64_t> asInt() const { return node().asInt(); }
    std::optional<double> asDouble() const { return node().asDouble(); }
    std::optional<platform::Date> asDate() const { return node().asDate(); }
    // The bytes in place; null for other kinds.
    const platform::Data* data() const { return node().data(); }

    // The text, copied; none for other kinds.
    std::optional<ServerText> text() const;
    // The text, moved out when this holds the only reference to the value,
    // else copied; none for other kinds.
    std::optional<ServerText> takeText() &&;
    // Tests of the text that show nothing of it; false for other kinds.
    bool textEquals(std::string_view text) const;
    bool textStartsWith(std::string_view prefix) const;
    bool textEndsWith(std::string_view suffix) const;

    // The elements of an array or the members of a dictionary; 0 for
    // other kinds.
    size_t count() const;
    // The array's elements in order, each made as it is reached (a long
    // list is not copied); empty for other kinds.
    class Elements;
    Elements elements() const;
    // The dictionary's member under `key`; none when it is missing or this
    // is no dictionary.
    std::optional<ServerValue> member(std::string_view key) const&;
    std::optional<ServerValue> member(std::string_view key) &&;
    struct Member;
    // The dictionary's members in the order of their names; empty for
    // other kinds.
    std::vector<Member> members() const;

    // The value as log lines show it (replyText(): cut, masked, with its
    // whole length when cut), and as a window shows it.
    std::string logged() const;
    std::string shown() const;
    // A text as ServerText's logged() and shown() render it, without a
    // copy of the whole text; the renderings above for other kinds.
    std::string textLogged() const;
    std::string textShown() const;

    // The value as the server sent it, neither cut nor masked: for a caller
    // that hands it on whole (a test comparing it, a store of settings),
    // never for a log line, an error or a window.
    const platform::Value& wholeUnmasked() const { return node(); }

    // Comparing shows nothing of the text.
    friend bool operator==(const ServerValue& lhs, const ServerValue& rhs) { return lhs.node() == rhs.node(); }
    friend bool operator==(const ServerValue& lhs, const platform::Value& rhs) { return lhs.node() == rhs; }

private:
    friend class Elements;
    ServerValue(std::shared_ptr<platform::Value> root, const platform::Value* node)
        : root_(std::move(root)), node_(node) {}
    const platform::Value& node() const;

    std::shared_ptr<platform::Value> root_;
    const platform::Value* node_ = nullptr;
};

struct ServerValue::Member {
    ServerText name;
    ServerValue value;
};

class ServerValue::Elements {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ServerValue;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ServerValue;

        iterator() = default;
        ServerValue operator*() const { return ServerValue(*root_, &*at_); }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            auto before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const iterator& lhs, const iterator& rhs) { return lhs.at_ == rhs.at_; }

    private:
        friend class Elements;
        iterator(const std::shared_ptr<platform::Value>* root, platform::Value::Array::const_iterator at)
            : root_(root), at_(at) {}
        const std::shared_ptr<platform::Value>* root_ = nullptr;
        platform::Value::Array::const_iterator at_;
    };

    Elements() = default;
    size_t size() const { return array_ != nullptr ? array_->size() : 0; }
    bool empty() const { return size() == 0; }
    ServerValue operator[](size_t index) const { return ServerValue(root_, &(*array_)[index]); }
    iterator begin() const { return array_ != nullptr ? iterator(&root_, array_->begin()) : iterator(); }
    iterator end() const { return array_ != nullptr ? iterator(&root_, array_->end()) : iterator(); }

private:
    friend class ServerValue;
    Elements(std::shared_ptr<platform::Value> root, const platform::Value::Array* array)
        : root_(std::move(root)), array_(array) {}
    std::shared_ptr<platform::Value> root_;
    const platform::Value::Array* array_ = nullptr;
};

// replyText() of a reply's value: "nil" for none.
std::string replyText(const std::optional<ServerValue>& response);

// Tests print it as log lines show it.
void PrintTo(const ServerValue& value, std::ostream* out);

} // namespace kx
