#pragma once

#include "Platform/Core/Data.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tovo {

// Runs of bytes a reader takes out of a buffer in which it and others keep
// places: the buffer without them, and where a place lies once they are out.
// The runs are added in order and apart.
class TakenRanges {
public:
    void add(size_t from, size_t to) { ranges_.push_back(platform::Data::Range{from, to}); }
    bool empty() const { return ranges_.empty(); }
    const std::vector<platform::Data::Range>& ranges() const { return ranges_; }
    // Where the last run ends; 0 without one.
    size_t end() const { return ranges_.empty() ? 0 : ranges_.back().upperBound; }
    size_t length() const {
        size_t length = 0;
        for (const auto& range : ranges_) {
            length += range.length();
        }
        return length;
    }
    bool holds(size_t place) const {
        return std::any_of(ranges_.begin(), ranges_.end(), [place](const platform::Data::Range& range) {
            return place >= range.lowerBound && place < range.upperBound;
        });
    }
    // Where `place` lies once the runs are out; a place inside a run goes to
    // where that run began.
    size_t placeWithout(size_t place) const {
        size_t gone = 0;
        for (const auto& range : ranges_) {
            if (place < range.lowerBound) {
                break;
            }
            gone += std::min(place, range.upperBound) - range.lowerBound;
        }
        return place - gone;
    }
    // `buffer` without the runs.
    platform::Data rest(const platform::Data& buffer) const {
        platform::Data kept;
        kept.reserve(buffer.size());
        size_t from = 0;
        for (const auto& range : ranges_) {
            kept.append(buffer.data() + from, range.lowerBound - from);
            from = range.upperBound;
        }
        kept.append(buffer.data() + from, buffer.size() - from);
        return kept;
    }

private:
    std::vector<platform::Data::Range> ranges_;
};

}  // namespace tovo
