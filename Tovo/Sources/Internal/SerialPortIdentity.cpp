#include "Tovo/Sources/Internal/SerialPortIdentity.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tovo {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end.
std::optional<std::string> attribute(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// A port name is one path component; anything else could leave the tree.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::vector<std::string> SerialPortIdentity::usbNames(const std::string& portName) const {
    std::vector<std::string> names;
    if (!isPlainName(portName)) {
        return names;
    }
    if (auto product = usbProduct(portName); product && !product->empty()) {
        names.push_back(*product);
    }
    if (auto link = byIdName(portName)) {
        names.push_back(*link);
    }
    return names;
}

std::optional<std::string> SerialPortIdentity::usbProduct(const std::string& portName) const {
    std::error_code error;
    // The port's device is the USB interface (ttyACM) or a port below it
    // (ttyUSB); the product string belongs to the USB device above them.
    auto directory = fs::canonical(roots_.sysfs / "class" / "tty" / portName / "device", error);
    if (error) {
        return std::nullopt;
    }
    const auto top = fs::weakly_canonical(roots_.sysfs, error);
    for (int level = 0; level < 4 && !directory.empty() && directory != top; ++level) {
        if (fs::exists(directory / "idVendor", error)) {
            return attribute(directory / "product");
        }
        directory = directory.parent_path();
    }
    return std::nullopt;
}

std::optional<std::string> SerialPortIdentity::byIdName(const std::string& portName) const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(roots_.serialById, error)) {
        std::error_code linkError;
        const auto target = fs::read_symlink(entry.path(), linkError);
        if (!linkError && target.filename() == portName) {
            return entry.path().filename().string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> SerialPortIdentity::boundBluetoothAddress(const std::string& portName) const {
    if (!isPlainName(portName) || !portName.starts_with("rfcomm")) {
        return std::nullopt;
    }
    auto address = attribute(roots_.sysfs / "class" / "tty" / portName / "address");
    if (!address || address->size() != 17) {
        return std::nullopt;
    }
    std::transform(address->begin(), address->end(), address->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An rfcomm port that is not bound reports the zero address.
    if (*address == "00:00:00:00:00:00") {
        return std::nullopt;
    }
    return address;
}

}  // namespace tovo
