#pragma once

#include <QObject>

#include <memory>
#include <string>

class QSocketNotifier;

namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

// Lets the application's own process tests work it as a user would, from
// outside: one command a line on the named pipe that BRINDLE_COMMAND_PIPE
// names, each answered on standard output with "[command] ok <line>" or
// "[command] failed <line>". Without the variable nothing is opened.
//
//   trigger <text>          an enabled menu or toolbar action of that text
//   click <text>            a visible button of that text, or a tab
//   select <text>           the first visible list row showing that text
//   shown <text>            whether a window of that title or a button of
//                           that text is on screen
//   tabs                    every tab of every visible tab bar, in turn
//   connect <name>          the found device of that name
//   connect-serial <path>   a serial device on that port
//   connect-wifi <host> <port>  the Wi-Fi module at that address
//
// A connect is answered once the connection succeeded or failed.
class CommandPipe : public QObject {
    Q_OBJECT
public:
    static constexpr const char* variable = "BRINDLE_COMMAND_PIPE";

    // None when the variable is not set or the pipe does not open.
    static std::unique_ptr<CommandPipe> open(std::shared_ptr<tovo::CarrowinDeviceManager> manager);
    ~CommandPipe() override;

private:
    CommandPipe(int fd, std::shared_ptr<tovo::CarrowinDeviceManager> manager);
    void readCommands();
    void run(const std::string& line);

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::string pending_;
    std::weak_ptr<tovo::CarrowinDeviceManager> manager_;
};

}  // namespace brindle
