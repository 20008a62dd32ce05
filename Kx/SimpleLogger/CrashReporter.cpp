/*
 * Reports a crash on standard output and, when a log file is open, in that file too. install()
 * chooses the writer and sets the handlers; fileOpened() and fileClosing() then publish or
 * withdraw that writer's descriptor, which the handlers load from the shared atomics. install()
 * has to come before fileOpened(), since it clears the descriptor and calls for another writer's
 * id are ignored.
 */
#include "Kx/SimpleLogger/CrashReporter.hpp"

#include "Kx/SimpleLogger/InlineDescription.hpp"
#include "Platform/Core/Error.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace kx {

namespace {

constexpr int kHandledSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
constexpr int kMaxFrames = 128;

// Zero stands for no target, so a writer's id must not be zero: the handlers would then skip the
// file.
std::atomic<uint64_t> gTargetWriter{0};
// Negative while the target has no open file; the handlers then write to standard output alone.
std::atomic<int> gTargetFd{-1};
std::atomic<bool> gInstalled{false};

// write() may take only part of the bytes, so the rest is offered again until none is left. An
// interrupted call is repeated; any other error drops the remainder, as the crash path has nowhere
// to report it.
void writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// Decimal digits without the allocator or locale.
size_t formatUnsigned(unsigned value, char* out) {
    // Digits arrive lowest first and are turned round below: 139 is collected as 9, 3, 1. The do
    // loop makes zero give one digit. No terminator is written; the caller uses the returned
    // count.
    char reversed[16];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

// Copies text to position `at` and returns the new end, cutting what exceeds the capacity. `at`
// must not be beyond the capacity, or the subtraction would wrap. The result has no terminator.
size_t appendText(char* out, size_t at, size_t capacity, const char* text) {
    size_t length = std::strlen(text);
    if (at + length > capacity) {
        length = capacity - at;
    }
    std::memcpy(out + at, text, length);
    return at + length;
}

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free as the deleter. A name it cannot
    // demangle is returned as it stands.
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

const char* CrashReporter::signalName(int signal) {
    switch (signal) {
        case SIGABRT: return "SIGABRT";
        case SIGILL: return "SIGILL";
        case SIGSEGV: return "SIGSEGV";
        case SIGFPE: return "SIGFPE";
        case SIGBUS: return "SIGBUS";
        case SIGPIPE: return "SIGPIPE";
        default: return "OTHER";
    }
}

std::string CrashReporter::exceptionHeader(const std::string& name, const std::string* reason,
                                           const std::string* userInfo) {
    return "Exception: " + name + ", reason: " + (reason ? *reason : "nil") +
           "\nuserInfo: " + (userInfo ? *userInfo : "nil") + "\nCallstack:\n";
}

void CrashReporter::install(uint64_t writerId) {
    // Withdrawn before the id changes, so that the new writer is not paired with the previous
    // writer's file.
    gTargetFd.store(-1);
    gTargetWriter.store(writerId);
    // backtrace() loads the unwinder on its first call, which must not
    // happen inside a signal handler.
    void* frames[4];
    (void)::backtrace(frames, 4);
    std::set_terminate(&CrashReporter::handleTerminate);
    for (int signal : kHandledSignals) {
        struct sigaction action {};
        action.sa_handler = &CrashReporter::handleSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
    gInstalled.store(true);
}

void CrashReporter::fileOpened(uint64_t writerId, int fd) {
    if (gTargetWriter.load() == writerId) {
        gTargetFd.store(fd);
    }
}

void CrashReporter::fileClosing(uint64_t writerId) {
    if (gTargetWriter.load() == writerId) {
        gTargetFd.store(-1);
    }
}

void CrashReporter::writerGone(uint64_t writerId) {
    // A failed exchange overwrites `expected` with the current id, which is why a copy is passed.
    // A writer that is no longer the target leaves its successor's id and descriptor alone.
    uint64_t expected = writerId;
    if (gTargetWriter.compare_exchange_strong(expected, 0)) {
        gTargetFd.store(-1);
    }
}

void CrashReporter::handleSignal(int signal) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // The handler itself and the kernel's signal trampoline.
    int skipped = count >= 2 ? 2 : count;

    // The longest text, for a two-digit signal such as SIGSEGV, is 7 + 7 + 1 + 2 + 25 = 42 bytes.
    // formatUnsigned() checks no bounds and relies on this spare room.
    char header[96];
    size_t length = appendText(header, 0, sizeof header, "Signal ");
    length = appendText(header, length, sizeof header, signalName(signal));
    length = appendText(header, length, sizeof header, "(");
    length += formatUnsigned(static_cast<unsigned>(signal), header + length);
    length = appendText(header, length, sizeof header, ") was raised.\nCallstack:\n");

    int fd = gTargetWriter.load() != 0 ? gTargetFd.load() : -1;
    writeAll(STDOUT_FILENO, header, length);
    ::backtrace_symbols_fd(frames + skipped, count - skipped, STDOUT_FILENO);
    if (fd >= 0) {
        writeAll(fd, header, length);
        ::backtrace_symbols_fd(frames + skipped, count - skipped, fd);
        ::fsync(fd);
    }
    // With the default actions back, another of these signals ends the process instead of entering
    // the handler again. SIGKILL cannot be caught, so control does not return to the code that
    // failed.
    for (int handled : kHandledSignals) {
        ::signal(handled, SIG_DFL);
    }
    ::kill(::getpid(), SIGKILL);
}

void CrashReporter::handleTerminate() {
    int fd = gTargetWriter.load() != 0 ? gTargetFd.load() : -1;
    std::string name = "unknown";
    std::string reason;
    std::string userInfo;
    bool hasReason = false;
    bool hasUserInfo = false;
    // Null when terminate was called with no exception in flight; the report then says "unknown"
    // with a nil reason.
    if (auto* type = abi::__cxa_current_exception_type()) {
        name = demangled(type->name());
        // Rethrowing lets the catch clauses select by type what can be read. An exception matching
        // neither named type is reported by its type name alone.
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const platform::Error& error) {
            reason = error.localizedDescription();
            hasReason = true;
            userInfo = InlineDescription::of(platform::Value(error.userInfo()));
            hasUserInfo = true;
        } catch (const std::exception& error) {
            reason = error.what();
            hasReason = true;
        } catch (...) {
        }
    }
    // Null pointers print as nil, which keeps a missing reason apart from an empty one.
    std::string text = exceptionHeader(name, hasReason ? &reason : nullptr, hasUserInfo ? &userInfo : nullptr);
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // The strings share one malloc block with the array, so a single free releases them all. If it
    // is null, the header is written without a stack.
    if (char** symbols = ::backtrace_symbols(frames, count)) {
        // Frame 0 is this handler itself.
        for (int i = 1; i < count; ++i) {
            text += symbols[i];
            text += '\n';
        }
        std::free(symbols);
    }
    writeAll(STDOUT_FILENO, text.data(), text.size());
    if (fd >= 0) {
        writeAll(fd, text.data(), text.size());
        ::fsync(fd);
    }
    // The abort passes through the signal path, which adds the SIGABRT text.
    std::abort();
}

}  // namespace kx
