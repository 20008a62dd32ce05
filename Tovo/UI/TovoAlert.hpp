#pragma once

#include "Kx/UI/Alert.hpp"

#include <QImage>

#include <string>

namespace tovo {

// The device manager's alert: the library's alert with the maker's mark as
// its icon, white in the dark appearance.
class TovoAlert : public kx::Alert {
public:
    TovoAlert(std::string message, std::string details);

    // The icon for an appearance name.
    static QImage iconFor(const std::string& appearance);
};

}  // namespace tovo
