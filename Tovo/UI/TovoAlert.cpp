/*
 * Hands the base alert a function rather than a finished image, so the icon depends on the
 * appearance name it is called with.
 */
#include "Tovo/UI/TovoAlert.hpp"

#include "Tovo/UI/TovoImages.hpp"

namespace tovo {

TovoAlert::TovoAlert(std::string message, std::string details) : kx::Alert(std::move(message), std::move(details)) {
    icon(&TovoAlert::iconFor);
}

QImage TovoAlert::iconFor(const std::string& appearance) {
    return TovoImages::bundleImage(appearance == "dark" ? "carrowin_white" : "carrowin");
}

}  // namespace tovo
