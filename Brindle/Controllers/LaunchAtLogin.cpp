/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder. The
 * file itself is the only state: registerItem() writes it, unregisterItem() deletes it and
 * status() reads it afresh each time. forCurrentUser() works out the folder and the running
 * executable.
 */
#include "Brindle/Controllers/LaunchAtLogin.hpp"

#include "Platform/Core/Error.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace brindle {

namespace {

// The Exec value that starts `path` as one argument whatever it holds. The
// path is quoted (blanks stay inside), a per cent sign is doubled so that it
// is no field code, and the whole value is then escaped as a string value,
// which readers undo before they unquote.
std::string execValue(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // The second pass works on the quoted text, so its order matters. The path /a$b 5% is first
    // quoted as "/a\$b 5%" and then becomes "/a\\$b 5%%"; a backslash in the path ends up as four.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\r': value += "\\r"; break;
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::string identifier, std::filesystem::path autostartFolder, std::string executable)
    : identifier_(std::move(identifier)), folder_(std::move(autostartFolder)), executable_(std::move(executable)) {}

LaunchAtLogin LaunchAtLogin::forCurrentUser(std::string identifier) {
    std::filesystem::path config;
    // An empty variable counts as unset, so the search goes on to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::filesystem::path(home) / ".config";
    }
    std::error_code ignored;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return LaunchAtLogin(std::move(identifier), config / "autostart", self.string());
}

std::filesystem::path LaunchAtLogin::entryPath() const {
    return folder_ / (identifier_ + ".desktop");
}

LaunchAtLogin::Status LaunchAtLogin::status() const {
    std::ifstream in(entryPath());
    if (!in) {
        return Status::notRegistered;
    }
    std::string line;
    // Either line switches the entry off although the file exists. registerItem() writes the
    // opposite of both, so registering again turns such an entry back on.
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            return Status::notRegistered;
        }
    }
    return Status::enabled;
}

void LaunchAtLogin::registerItem() {
    std::error_code error;
    // A folder that already exists is not an error.
    std::filesystem::create_directories(folder_, error);
    if (error) {
        throw platform::Error::posix(error.value());
    }
    const auto path = entryPath();
    // Written beside the entry and then renamed over it, so a reader finds the old file or the
    // complete new one, not half of it.
    const auto temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) {
            throw platform::Error::posix(errno ? errno : EACCES);
        }
        out << "[Desktop Entry]\nType=Application\nName=Brindle\nExec=" << execValue(executable_)
            << "\nX-GNOME-Autostart-enabled=true\nHidden=false\nNoDisplay=true\n";
        // Buffered write errors show up here, before the rename can replace a good entry.
        if (!out.flush()) {
            throw platform::Error::posix(EIO);
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw platform::Error::posix(error ? error.value() : EIO);
    }
}

void LaunchAtLogin::unregisterItem() {
    std::error_code error;
    // Removing a file that does not exist sets no error, so unregistering twice succeeds.
    std::filesystem::remove(entryPath(), error);
    if (error) {
        throw platform::Error::posix(error.value());
    }
}

}  // namespace brindle
