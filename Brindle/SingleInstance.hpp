#pragma once

#include <QDBusContext>
#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;

namespace brindle {

// One running application per user. The first process owns a name on the
// session bus, when there is one, and always a lock and a local socket in a
// folder only the user can enter; a later start finds either and asks that
// process to show its windows instead of starting a second copy. Requests
// from another user's processes are refused.
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.brindle.Brindle.Instance")
public:
    struct Names {
        // The session-bus name; no bus is used when empty.
        std::string busName;
        // Holds the lock and the socket; made with mode 0700 when missing
        // and refused when it belongs to someone else or others may enter.
        std::filesystem::path folder;
    };
    // For the user running the process: the bus name carries the user id,
    // the folder is $XDG_RUNTIME_DIR/brindle, or a folder of the user's
    // in the temporary folder when XDG_RUNTIME_DIR is not set. The bus name
    // is left empty when the environment names no session bus, so that no
    // bus is launched for the check.
    static Names forCurrentUser();
    static constexpr const char* objectPath = "/org/brindle/Brindle/Instance";

    explicit SingleInstance(Names names = forCurrentUser());
    ~SingleInstance() override;

    // Asks a running instance to show its windows; true when there is one.
    // Needs no application object, so a second start ends before it makes
    // one.
    static bool askRunningInstance(const Names& names = forCurrentUser());
    // True when this process is the first and now holds the instance. False
    // when another process held it: that one has been asked to show its
    // windows.
    bool claim();
    // Whether the bus name is owned by this process.
    bool ownsBusName() const { return ownsBusName_; }
    // Runs on the main thread for each accepted request; requests that came
    // before are handed over now.
    void setShowWindowsHandler(std::function<void()> handler);

public slots:
    // The request over the bus.
    Q_SCRIPTABLE void ShowWindows();

private:
    static bool askOverBus(const Names& names);
    // Also true when the instance holds the lock but does not answer.
    static bool askOverSocket(const Names& names);
    void releaseBusName();
    void acceptConnection();
    void showWindowsRequested();

    Names names_;
    bool ownsBusName_ = false;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    int pendingRequests_ = 0;
    std::function<void()> handler_;
};

}  // namespace brindle
