#pragma once

#include <QImage>

#include <string>
#include <vector>

namespace tovo {

// The framework's own images, drawn in code: the maker's mark in a light
// and a dark form ("carrowin", "carrowin_white"), the logo of the about view
// ("carrowin_logo") and the five battery levels ("battery_0" ... "battery_4").
class TovoImages {
public:
    // An empty image for a name the framework does not have.
    static QImage bundleImage(const std::string& name);
    // The battery images, emptiest first.
    static const std::vector<QImage>& batteryImages();
};

}  // namespace tovo
