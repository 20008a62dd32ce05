/*
 * Turns termination signals into a call on the main queue. The signal handler writes the signal's
 * number into a pipe; the event loop notices it through the notifier, and readSignal passes the
 * number to the given function. The signal handler works on global state, so one object at a time
 * may be in use. A second handled signal, of the same kind or another, takes its default action.
 */
#include "Brindle/TerminationSignals.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace brindle {

namespace {

constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

// What the signal handler may touch: plain values only.
volatile sig_atomic_t writeEnd = -1;
volatile sig_atomic_t received = 0;
struct sigaction formerActions[handledSignals.size()];

void onSignal(int signal) {
    if (received != 0) {
        // The orderly quit is under way and did not end the process: the
        // user insists.
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        // A signal stays blocked while its own handler runs, so the raised one strikes at this
        // return.
        return;
    }
    received = signal;
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    received = 0;
    writeEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &action, &formerActions[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (pipe_[0] < 0) {
        return;
    }
    // The former actions come back before the pipe is closed, or a late signal would write to a
    // closed descriptor.
    for (size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &formerActions[i], nullptr);
    }
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

const char* TerminationSignals::name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

void TerminationSignals::readSignal() {
    unsigned char number = 0;
    if (::read(pipe_[0], &number, 1) != 1) {
        return;
    }
    notifier_->setEnabled(false);
    // The function is copied, so the call does not depend on this object still existing.
    platform::DispatchQueue::main()->async([handler = handler_, signal = int(number)] {
        if (handler) {
            handler(signal);
        }
    });
}

}  // namespace brindle
