#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// The cancelled flag of a task, shared with every task it awaits, plus the one
// wake-up that a suspended sleep leaves so that cancelling ends it early.
class TaskCancellation {
public:
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void cancel();
    // Installs the wake-up; false (and nothing installed) when already cancelled.
    bool setHandler(std::function<void()> handler);
    void clearHandler();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> handler_;
};

namespace detail {

struct TaskPromiseBase {
    enum Flag : int { done = 1, released = 2, awaited = 4 };

    std::shared_ptr<TaskCancellation> cancellation = std::make_shared<TaskCancellation>();
    std::coroutine_handle<> continuation;
    std::atomic<int> flags{0};
    bool started = false;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
            auto& promise = handle.promise();
            const int old = promise.flags.fetch_or(done, std::memory_order_acq_rel);
            if (old & released) {
                handle.destroy();
                return std::noop_coroutine();
            }
            if (old & awaited) {
                return promise.continuation;
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    void return_void() noexcept {}
};

template <class P>
std::shared_ptr<TaskCancellation> cancellationOf(std::coroutine_handle<P> handle) {
    if constexpr (std::is_base_of_v<TaskPromiseBase, P>) {
        return handle.promise().cancellation;
    } else {
        return nullptr;
    }
}

}  // namespace detail

struct SleepAwaiter;

// A lazily started coroutine. It runs when awaited or started; an awaited
// task shares the awaiting task's cancellation. Dropping a running task lets
// it run to its end on its own.
template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskPromise<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { release(); }

    // Runs the task on the calling thread up to its first suspension.
    void start() {
        if (handle_ && !handle_.promise().started) {
            handle_.promise().started = true;
            handle_.resume();
        }
    }
    bool isDone() const {
        return handle_ && (handle_.promise().flags.load(std::memory_order_acquire) & detail::TaskPromiseBase::done);
    }
    void cancel() {
        if (handle_) {
            handle_.promise().cancellation->cancel();
        }
    }
    bool isCancelled() const { return handle_ && handle_.promise().cancellation->isCancelled(); }

    // The value (or the exception) of a finished task.
    decltype(auto) result() {
        auto& promise = handle_.promise();
        if (promise.exception) {
            std::rethrow_exception(promise.exception);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*promise.value);
        }
    }

    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept {
            return child.promise().flags.load(std::memory_order_acquire) & detail::TaskPromiseBase::done;
        }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) {
            auto& promise = child.promise();
            promise.continuation = parent;
            if (!promise.started) {
                if (auto shared = detail::cancellationOf(parent)) {
                    promise.cancellation = std::move(shared);
                }
                promise.started = true;
                promise.flags.fetch_or(detail::TaskPromiseBase::awaited, std::memory_order_acq_rel);
                return child;
            }
            const int old = promise.flags.fetch_or(detail::TaskPromiseBase::awaited, std::memory_order_acq_rel);
            if (old & detail::TaskPromiseBase::done) {
                return parent;
            }
            return std::noop_coroutine();
        }
        decltype(auto) await_resume() {
            auto& promise = child.promise();
            if (promise.exception) {
                std::rethrow_exception(promise.exception);
            }
            if constexpr (!std::is_void_v<T>) {
                return std::move(*promise.value);
            }
        }
    };
    Awaiter operator co_await() && { return Awaiter{handle_}; }
    Awaiter operator co_await() & { return Awaiter{handle_}; }

    // Suspends the awaiting task for `seconds` on the current Clock, resuming
    // on the queue it ran on. Never throws: a cancelled task wakes early,
    // prints "Sleep exception: ..." and goes on.
    static SleepAwaiter sleep(double seconds);

private:
    explicit Task(Handle handle) : handle_(handle) {}
    void release() {
        if (!handle_) {
            return;
        }
        auto& promise = handle_.promise();
        if (!promise.started) {
            handle_.destroy();
        } else {
            const int old = promise.flags.fetch_or(detail::TaskPromiseBase::released, std::memory_order_acq_rel);
            if (old & detail::TaskPromiseBase::done) {
                handle_.destroy();
            }
        }
        handle_ = {};
    }

    Handle handle_;
};

struct SleepAwaiter {
    double seconds;

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        return suspend(handle, detail::cancellationOf(handle));
    }
    void await_resume() noexcept;

    bool suspend(std::coroutine_handle<> handle, std::shared_ptr<TaskCancellation> cancellation);

    std::shared_ptr<TaskCancellation> cancellation_;
};

template <class T>
SleepAwaiter Task<T>::sleep(double seconds) {
    return SleepAwaiter{seconds, nullptr};
}

// Awaits a callback-style operation: `start` receives the completion to call
// exactly once with the result; the awaiting task resumes on the thread that
// calls it. A second call of the completion is ignored. A completion called
// before `start` returns does not resume the task from inside `start`: the
// task simply goes on once `start` returns, so a loop of such operations
// does not pile up stack frames.
template <class V>
class CallbackAwaiter {
public:
    using Starter = std::function<void(std::function<void(V)>)>;
    explicit CallbackAwaiter(Starter start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        auto state = std::make_shared<State>();
        state->handle = handle;
        state->target = &value_;
        // Nothing may touch `this` once the task may have been resumed: a
        // late completion may already have resumed (and finished) it.
        auto start = std::move(start_);
        start([state](V value) {
            if (state->completed.exchange(true)) {
                return;
            }
            state->target->emplace(std::move(value));
            // Whichever of the completion and the return of `start` comes
            // second decides: a late completion resumes the task, an early
            // one leaves it to go on without suspending.
            if (state->handedOver.exchange(true, std::memory_order_acq_rel)) {
                state->handle.resume();
            }
        });
        return !state->handedOver.exchange(true, std::memory_order_acq_rel);
    }
    V await_resume() { return std::move(*value_); }

private:
    struct State {
        std::atomic<bool> completed{false};
        std::atomic<bool> handedOver{false};
        std::coroutine_handle<> handle;
        std::optional<V>* target = nullptr;
    };
    Starter start_;
    std::optional<V> value_;
};

template <class V>
CallbackAwaiter<V> awaitCallback(typename CallbackAwaiter<V>::Starter start) {
    return CallbackAwaiter<V>(std::move(start));
}

}  // namespace platform
