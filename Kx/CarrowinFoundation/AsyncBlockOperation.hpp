#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace carrowin {

// An operation whose block decides when it ends: start() runs the block,
// which calls complete() now or later, from any thread. Observers of the
// state see each real change of "isExecuting" and "isFinished" twice, before
// (willChange = true) and after the change.
class AsyncBlockOperation : public std::enable_shared_from_this<AsyncBlockOperation> {
public:
    using Block = std::function<void(AsyncBlockOperation&)>;
    using ChangeObserver = std::function<void(const std::string& key, bool willChange)>;

    static std::shared_ptr<AsyncBlockOperation> create(Block block);
    explicit AsyncBlockOperation(Block block);
    virtual ~AsyncBlockOperation() = default;

    virtual void start();
    virtual void complete();

    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }
    void setExecuting(bool value);
    void setFinished(bool value);
    void setChangeObserver(ChangeObserver observer) { observer_ = std::move(observer); }

private:
    void change(const char* key, std::atomic<bool>& field, bool value);

    Block block_;
    // complete() may come from any thread while another reads the state.
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    ChangeObserver observer_;
};

}  // namespace carrowin
