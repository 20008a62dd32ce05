#pragma once

// Bytes allocated while a counter lives, counted by AddressSanitizer's
// allocator. Only the sanitizer build (the tests') has it: tests that count
// check __SANITIZE_ADDRESS__ and skip without it.

#if defined(__SANITIZE_ADDRESS__)

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The sanitizer's allocator interface; GCC 12 ships no header for it.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
}

namespace platform::testing {

// Bytes allocated since the counter started, their peak, and how many
// blocks of at least `largeBlock` bytes the test's thread freed.
class AllocationCounter {
public:
    explicit AllocationCounter(size_t largeBlock = SIZE_MAX) {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        EXPECT_TRUE(installed);
        current_ = 0;
        peak_ = 0;
        largeFreedHere_ = 0;
        largeBlock_ = largeBlock;
        countingThread_ = true;
        counting_ = true;
    }
    ~AllocationCounter() {
        counting_ = false;
        countingThread_ = false;
    }
    int64_t current() const { return current_; }
    int64_t peak() const { return peak_; }
    size_t largeFreedHere() const { return largeFreedHere_; }

private:
    static void onMalloc(const volatile void*, size_t size) {
        if (!counting_) return;
        const auto now = current_ += static_cast<int64_t>(size);
        auto seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }
    static void onFree(const volatile void* pointer) {
        if (!counting_ || pointer == nullptr) return;
        const auto size = __sanitizer_get_allocated_size(const_cast<const void*>(pointer));
        current_ -= static_cast<int64_t>(size);
        if (countingThread_ && size >= largeBlock_) ++largeFreedHere_;
    }

    static inline std::atomic<bool> counting_{false};
    static inline std::atomic<int64_t> current_{0};
    static inline std::atomic<int64_t> peak_{0};
    static inline std::atomic<size_t> largeFreedHere_{0};
    static inline std::atomic<size_t> largeBlock_{0};
    static inline thread_local bool countingThread_ = false;
};

} // namespace platform::testing

#endif
