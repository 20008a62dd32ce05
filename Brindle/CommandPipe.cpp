/*
 * Lets another process work the user interface through a named pipe whose path comes from an
 * environment variable. After open() has checked the pipe, a socket notifier calls readCommands()
 * when bytes arrive; it collects them in pending_ and passes each complete line to run(). The
 * first word picks the action and the rest is the text to find among the widgets, or the device to
 * connect to. Answers go to standard output, for a connection only once its result is known.
 */
#include "Brindle/CommandPipe.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSocketNotifier>
#include <QTabBar>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindle {

namespace {

void answer(bool ok, const std::string& line) {
    std::printf("[command] %s %s\n", ok ? "ok" : "failed", line.c_str());
    // Standard output is fully buffered when it is not a terminal, so without the flush a waiting
    // reader would not see the answer.
    std::fflush(stdout);
}

// Qt marks a mnemonic with an ampersand, so "&Save" has to match a command that says "Save".
QString plain(QString text) { return text.remove('&'); }

bool trigger(const QString& text) {
    for (auto* widget : QApplication::allWidgets()) {
        for (auto* action : widget->actions()) {
            // Visibility is not checked, so an item of a closed menu can be triggered as well.
            if (action->isEnabled() && plain(action->text()) == text) {
                action->trigger();
                // Returns at once because the action may delete widgets that the list being walked
                // still points to.
                return true;
            }
        }
    }
    return false;
}

bool click(const QString& text) {
    for (auto* widget : QApplication::allWidgets()) {
        if (!widget->isVisible()) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget);
            button && button->isEnabled() && plain(button->text()) == text) {
            button->click();
            return true;
        }
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int index = 0; index < tabs->count(); ++index) {
                if (plain(tabs->tabText(index)) == text) {
                    tabs->setCurrentIndex(index);
                    return true;
                }
            }
        }
    }
    return false;
}

// A row's text is its display text or, for rows drawn by widgets of their
// own, a label's text in that widget.
bool rowShows(QAbstractItemView& view, const QModelIndex& index, const QString& text) {
    if (view.model()->data(index).toString() == text) {
        return true;
    }
    auto* widget = view.indexWidget(index);
    if (!widget) {
        return false;
    }
    for (auto* label : widget->findChildren<QLabel*>()) {
        if (label->text() == text) {
            return true;
        }
    }
    return false;
}

bool select(const QString& text) {
    for (auto* widget : QApplication::allWidgets()) {
        auto* view = qobject_cast<QAbstractItemView*>(widget);
        if (!view || !view->isVisible() || !view->model()) {
            continue;
        }
        auto* model = view->model();
        // Searches the first column of the top-level rows; children in a tree are not visited.
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto index = model->index(row, 0);
            if (rowShows(*view, index, text)) {
                view->setCurrentIndex(index);
                // The current index and the selection are separate in Qt, so the row is also
                // selected explicitly, replacing what was selected before.
                view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
                return true;
            }
        }
    }
    return false;
}

// A window of that title, or a button of that text, is on screen.
bool shown(const QString& text) {
    for (auto* widget : QApplication::allWidgets()) {
        if (!widget->isVisible()) {
            continue;
        }
        if (widget->isWindow() && widget->windowTitle() == text) {
            return true;
        }
        // Unlike click(), this accepts a disabled button too.
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && plain(button->text()) == text) {
            return true;
        }
    }
    return false;
}

bool visitTabs() {
    // Switching a tab can delete other tab bars. QPointer turns null then, and the loop below
    // tests it before each step. Bars that first appear during the switching are not visited.
    std::vector<QPointer<QTabBar>> bars;
    for (auto* widget : QApplication::allWidgets()) {
        if (auto* tabs = qobject_cast<QTabBar*>(widget); tabs && tabs->isVisible()) {
            bars.emplace_back(tabs);
        }
    }
    for (const auto& tabs : bars) {
        for (int index = 0; tabs && index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
        }
    }
    return !bars.empty();
}

}  // namespace

std::unique_ptr<CommandPipe> CommandPipe::open(std::shared_ptr<tovo::CarrowinDeviceManager> manager) {
    const char* path = std::getenv(variable);
    if (!path || !*path) {
        return nullptr;
    }
    // Read and write: the pipe stays open when a writer lets go of it.
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Whoever can write the pipe works the application: only a pipe of this
    // user's that nobody else may open is taken.
    struct stat status {};
    // fstat() looks at the descriptor already open, so the file checked is the one read later.
    // Mode 0600 leaves 0 after the mask and passes; 0620 leaves 020 and is refused.
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 0077) != 0) {
        std::fprintf(stderr, "%s: not a private pipe of this user's; ignored\n", variable);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<CommandPipe>(new CommandPipe(fd, std::move(manager)));
}

// Takes over the descriptor, which the destructor closes. The manager is held weakly, so connect
// commands are answered as failed once it has gone.
CommandPipe::CommandPipe(int fd, std::shared_ptr<tovo::CarrowinDeviceManager> manager)
    : fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)), manager_(manager) {
    connect(notifier_, &QSocketNotifier::activated, this, &CommandPipe::readCommands);
}

CommandPipe::~CommandPipe() {
    // Deleted ahead of the base class's own clean-up so that the notifier stops watching before
    // the descriptor is closed.
    delete notifier_;
    ::close(fd_);
}

void CommandPipe::readCommands() {
    char buffer[512];
    ssize_t count = 0;
    // The pipe is non-blocking: once it is drained read() returns -1 and the loop ends, instead of
    // holding up the user interface.
    while ((count = ::read(fd_, buffer, sizeof buffer)) > 0) {
        pending_.append(buffer, static_cast<size_t>(count));
    }
    // A command is one short line; a run without a line end is no command.
    constexpr size_t longestLine = 4096;
    if (pending_.size() > longestLine && pending_.find('\n') == std::string::npos) {
        pending_.clear();
    }
    // An unfinished tail stays for the next read: "click OK\nsel" runs "click OK" and keeps "sel".
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const auto line = pending_.substr(0, end);
        // Removed before it runs, because a command may open a dialog with its own event loop,
        // which can call readCommands() again.
        pending_.erase(0, end + 1);
        if (!line.empty()) {
            run(line);
        }
    }
}

void CommandPipe::run(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    // Inner spaces are kept, so "click Device Manager" looks for "Device Manager". Without further
    // words the text is empty.
    std::getline(words >> std::ws, rest);
    const auto text = QString::fromStdString(rest);
    if (command == "trigger") {
        answer(trigger(text), line);
    } else if (command == "click") {
        answer(click(text), line);
    } else if (command == "select") {
        answer(select(text), line);
    } else if (command == "shown") {
        answer(shown(text), line);
    } else if (command == "tabs") {
        answer(visitTabs(), line);
    } else if (command == "connect" || command == "connect-serial" || command == "connect-wifi") {
        auto manager = manager_.lock();
        std::shared_ptr<tovo::DeviceInfo> info;
        if (manager && command == "connect") {
            for (const auto& found : manager->foundDevices()) {
                // The search goes on after a match, so the last matching device is used.
                if (found.deviceName == rest || found.displayName == rest) {
                    info = found.info;
                }
            }
        } else if (command == "connect-serial") {
            info = tovo::SerialDeviceInfo::create(tovo::DeviceType::serialPort, rest, rest, "", rest);
        } else if (command == "connect-wifi") {
            std::istringstream address(rest);
            std::string host;
            int64_t port = 0;
            // "bench 5025" gives host "bench" and port 5025; without a number the port stays 0.
            address >> host >> port;
            info = tovo::DunlinDeviceInfo::create(tovo::DeviceType::dunlinN6, rest, rest, "", host, port, "4.41");
        }
        if (!manager || !info) {
            answer(false, line);
            return;
        }
        // The line is captured by value since the result may arrive after run() has returned.
        manager->connect(info, [line](platform::Result<void> result) { answer(result.has_value(), line); });
    } else {
        answer(false, line);
    }
}

}  // namespace brindle
