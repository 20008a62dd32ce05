/*
 * Builds and searches the tagged values that are exchanged with scripts. The factories set the
 * type and the members belonging to it, and leave the rest at their defaults. Lists keep their
 * contents in items_, records in fields_, and user-defined record fields are a list inside a
 * record. Look-ups return pointers into the descriptor itself, which stop being valid when it is
 * changed or destroyed.
 */
#include "Platform/AppleScript/Descriptor.hpp"

namespace platform {

Descriptor Descriptor::null() { return Descriptor(); }

Descriptor Descriptor::boolean(bool value) {
    Descriptor d;
    d.type_ = Type::Boolean;
    d.boolean_ = value;
    return d;
}

Descriptor Descriptor::integer(int64_t value) {
    Descriptor d;
    d.type_ = Type::Integer;
    d.integer_ = value;
    return d;
}

Descriptor Descriptor::real(double value) {
    Descriptor d;
    d.type_ = Type::Real;
    d.real_ = value;
    return d;
}

Descriptor Descriptor::string(std::string value) {
    Descriptor d;
    d.type_ = Type::String;
    d.string_ = std::move(value);
    return d;
}

Descriptor Descriptor::list() {
    Descriptor d;
    d.type_ = Type::List;
    return d;
}

Descriptor Descriptor::record() {
    Descriptor d;
    d.type_ = Type::Record;
    return d;
}

Descriptor Descriptor::appleEvent(FourCharCode eventClass, FourCharCode eventID, int returnID, int transactionID) {
    Descriptor d;
    d.type_ = Type::AppleEvent;
    d.eventClass_ = eventClass;
    d.eventID_ = eventID;
    d.returnID_ = returnID;
    d.transactionID_ = transactionID;
    return d;
}

// Stores the pairs flat under a single keyword: {("a", "1"), ("b", "2")} becomes the list "a",
// "1", "b", "2". userField depends on this alternation.
Descriptor Descriptor::userRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
    Descriptor list = Descriptor::list();
    list.items_.reserve(fields.size() * 2);
    for (const auto& [label, value] : fields) {
        list.items_.push_back(Descriptor::string(label));
        list.items_.push_back(Descriptor::string(value));
    }
    Descriptor record = Descriptor::record();
    record.setDescriptor(std::move(list), keywords::userRecordFields);
    return record;
}

// The arguments are wrapped in a list even when there is just one or none, so a list passed as an
// argument stays a single argument of the handler.
Descriptor Descriptor::subroutineEvent(std::string_view handler, std::vector<Descriptor> arguments) {
    Descriptor event = appleEvent(keywords::appleScriptSuite, keywords::subroutineEvent);
    event.setParamDescriptor(Descriptor::string(std::string(handler)), keywords::subroutineName);
    Descriptor list = Descriptor::list();
    list.items_ = std::move(arguments);
    event.setParamDescriptor(std::move(list), keywords::directObject);
    return event;
}

// Positions count from 1, and the new item goes before the one at that position: x at 2 in a, b, c
// gives a, x, b, c. Index 0 or one past the end appends.
void Descriptor::insertDescriptor(Descriptor descriptor, size_t index) {
    if (index == 0 || index > items_.size()) {
        items_.push_back(std::move(descriptor));
    } else {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index - 1), std::move(descriptor));
    }
}

const Descriptor* Descriptor::descriptorAtIndex(size_t index) const {
    // Index 0 is rejected here, although insertDescriptor takes it to mean the end.
    if (index == 0 || index > items_.size()) return nullptr;
    return &items_[index - 1];
}

// Replaces the value of a keyword that is already there, in its old place, so a keyword occurs
// once at most.
void Descriptor::setDescriptor(Descriptor descriptor, FourCharCode keyword) {
    for (auto& [key, value] : fields_) {
        if (key == keyword) {
            value = std::move(descriptor);
            return;
        }
    }
    fields_.emplace_back(keyword, std::move(descriptor));
}

const Descriptor* Descriptor::descriptorForKeyword(FourCharCode keyword) const {
    for (const auto& [key, value] : fields_) {
        if (key == keyword) return &value;
    }
    return nullptr;
}

// Matches the label exactly, including letter case, and returns the first match if a label is
// repeated.
const Descriptor* Descriptor::userField(std::string_view label) const {
    const Descriptor* list = descriptorForKeyword(keywords::userRecordFields);
    if (!list) return nullptr;
    // Labels stand at even positions and their values right after them. A final label without a
    // value is skipped, so items_[i + 1] stays within the list.
    for (size_t i = 0; i + 1 < list->items_.size(); i += 2) {
        if (list->items_[i].type_ == Type::String && list->items_[i].string_ == label) return &list->items_[i + 1];
    }
    return nullptr;
}

}  // namespace platform
