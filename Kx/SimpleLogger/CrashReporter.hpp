#pragma once

#include <cstdint>
#include <string>

namespace kx {

// Writes fatal signals and uncaught exceptions into the current log file of
// the logger initialized last. The signal path runs in signal context, so it
// only uses a descriptor published ahead of time, text formatted ahead of
// time, and write(2), fsync(2) and backtrace_symbols_fd.
class CrashReporter {
public:
    // Makes the writer `writerId` the target and (re)installs the handlers.
    // SIGPIPE is ignored: a closed peer shows up as EPIPE in the writer.
    static void install(uint64_t writerId);

    // The target's file descriptor, published for the handlers.
    static void fileOpened(uint64_t writerId, int fd);
    static void fileClosing(uint64_t writerId);
    static void writerGone(uint64_t writerId);

    // "SIGSEGV" and the other handled names; "OTHER" for the rest.
    static const char* signalName(int signal);
    // The text written for an uncaught exception, without its call stack.
    static std::string exceptionHeader(const std::string& name, const std::string* reason,
                                       const std::string* userInfo);

private:
    static void handleSignal(int signal);
    static void handleTerminate();
};

}  // namespace kx
