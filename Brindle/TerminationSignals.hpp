#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace brindle {

// SIGTERM, SIGINT and SIGHUP, the ways a session or a terminal ends a
// process, turned into one call on the main queue, so that the application
// quits in order. The handler itself only writes the signal's number into a
// pipe; a second signal ends the process at once, by the signal's default
// action. One instance at a time.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // `handler` gets the first signal's number.
    explicit TerminationSignals(std::function<void(int)> handler, QObject* parent = nullptr);
    // The signals' former actions come back.
    ~TerminationSignals() override;

    // "SIGTERM" and the like.
    static const char* name(int signal);

private:
    void readSignal();

    std::function<void(int)> handler_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace brindle
