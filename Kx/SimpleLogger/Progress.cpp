/*
 * Counts completed units of work, turns them into a fraction and reports that fraction upwards
 * through a tree of parents. A parent owns its running children while a child knows its parent
 * weakly, so the tree has no ownership cycle. A change stores the new count under the object's own
 * mutex, releases it, and then calls the observer and the parent in turn. Locks are nested from
 * parent to child only, which is why the upward call is made with none held.
 */
#include "Kx/SimpleLogger/Progress.hpp"

#include <algorithm>

namespace kx {

Progress::Progress(int64_t totalUnitCount) : total_(totalUnitCount) {}

std::shared_ptr<Progress> Progress::create(int64_t totalUnitCount) {
    return std::make_shared<Progress>(totalUnitCount);
}

std::shared_ptr<Progress> Progress::makeChild(int64_t totalUnitCount, int64_t pendingUnitCount) {
    auto child = create(totalUnitCount);
    child->parent_ = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        children_.push_back({child, pendingUnitCount});
    }
    return child;
}

int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}

int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(int64_t units) {
    {
        std::lock_guard lock(mutex_);
        completed_ = units;
    }
    notify();
}

void Progress::addCompletedUnits(int64_t units) {
    {
        std::lock_guard lock(mutex_);
        completed_ += units;
    }
    notify();
}

bool Progress::isFinished() const {
    std::lock_guard lock(mutex_);
    return total_ > 0 ? completed_ >= total_ : completed_ > 0;
}

double Progress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    return fractionLocked();
}

// Needs mutex_ held, and locks each child in turn below it. With 4 units, 1 completed and a
// half-done child standing for 2, the result is (1 + 0.5 * 2) / 4 = 0.5.
double Progress::fractionLocked() const {
    if (total_ <= 0) {
        return 0.0;
    }
    double units = static_cast<double>(completed_);
    for (const auto& child : children_) {
        units += child.progress->fractionCompleted() * static_cast<double>(child.pendingUnitCount);
    }
    return std::clamp(units / static_cast<double>(total_), 0.0, 1.0);
}

void Progress::setObserver(std::function<void(double)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void Progress::childChanged() {
    {
        std::lock_guard lock(mutex_);
        // A finished child hands its units over for good.
        auto finished = std::stable_partition(children_.begin(), children_.end(),
                                              [](const Child& child) { return !child.progress->isFinished(); });
        // A finished child with a positive total already counted in full, so moving its units
        // leaves the fraction unchanged.
        for (auto it = finished; it != children_.end(); ++it) {
            completed_ += it->pendingUnitCount;
        }
        children_.erase(finished, children_.end());
    }
    notify();
}

void Progress::notify() {
    std::function<void(double)> observer;
    double fraction = 0;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        fraction = fractionLocked();
    }
    if (observer) {
        observer(fraction);
    }
    if (auto parent = parent_.lock()) {
        parent->childChanged();
    }
}

}  // namespace kx
