#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kx {

// Progress of a long operation as completed units out of a total. A child
// stands for a number of its parent's units: its fraction counts towards the
// parent while it runs, and those units complete when it finishes.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    static std::shared_ptr<Progress> create(int64_t totalUnitCount);

    // A new progress of `totalUnitCount` units that takes `pendingUnitCount`
    // units of this one.
    std::shared_ptr<Progress> makeChild(int64_t totalUnitCount, int64_t pendingUnitCount);

    int64_t totalUnitCount() const;
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t units);
    void addCompletedUnits(int64_t units);
    // Between 0 and 1, running children included.
    double fractionCompleted() const;
    bool isFinished() const;

    // Called on the reporting thread after every change of the fraction.
    void setObserver(std::function<void(double fraction)> observer);

    explicit Progress(int64_t totalUnitCount);

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        int64_t pendingUnitCount;
    };

    void childChanged();
    double fractionLocked() const;
    void notify();

    mutable std::mutex mutex_;
    int64_t total_;
    int64_t completed_ = 0;
    std::vector<Child> children_;
    std::weak_ptr<Progress> parent_;
    std::function<void(double)> observer_;
};

}  // namespace kx
