/*
 * Keeps a bounded set of distinct texts, with a deque of pointers into the set to remember which
 * came first.
 */
#include "Tovo/Sources/PostedScanHistory.hpp"

#include <algorithm>

namespace tovo {

PostedScanHistory::PostedScanHistory(size_t limit) : limit_(limit) {}

void PostedScanHistory::add(const std::string& text) {
    auto [inserted, isNew] = texts_.insert(text);
    if (!isNew) {
        return;
    }
    order_.push_back(&*inserted);
    while (order_.size() > limit_) {
        // The front pointer leads to the set entry, so the erase comes before the pop. With a
        // limit of 2, adding a, b, c leaves b, c.
        texts_.erase(texts_.find(*order_.front()));
        order_.pop_front();
    }
}

void PostedScanHistory::assign(const std::vector<std::string>& texts) {
    clear();
    texts_.reserve(std::min(texts.size(), limit_));
    for (const auto& text : texts) {
        add(text);
    }
}

void PostedScanHistory::clear() {
    order_.clear();
    texts_.clear();
}

std::vector<std::string> PostedScanHistory::orderedTexts() const {
    std::vector<std::string> texts;
    texts.reserve(order_.size());
    for (const auto* text : order_) {
        texts.push_back(*text);
    }
    return texts;
}

}  // namespace tovo
