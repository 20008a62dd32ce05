#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

namespace tovo {

// The texts already posted while only new scans are posted: a hash set for
// the per-scan look-up and the arrival order, so that the oldest texts leave
// first once the bound is reached and the stored list cannot grow without end.
class PostedScanHistory {
public:
    explicit PostedScanHistory(size_t limit);

    bool contains(const std::string& text) const { return texts_.contains(text); }
    // Adds a text not held yet as the newest; a held text keeps its place.
    void add(const std::string& text);
    // Replaces the contents by a stored list, oldest first.
    void assign(const std::vector<std::string>& texts);
    void clear();

    size_t size() const { return texts_.size(); }
    // Oldest first, the form the list is stored in.
    std::vector<std::string> orderedTexts() const;

private:
    size_t limit_;
    std::unordered_set<std::string> texts_;
    // Points into texts_, whose nodes never move.
    std::deque<const std::string*> order_;
};

}  // namespace tovo
