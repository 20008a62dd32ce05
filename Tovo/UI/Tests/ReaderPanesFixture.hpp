/*
 * Builds one reader driver, adds it to the device list and shows its pane in the details host, so
 * that a test can work the pane and read back what was stored. reader() or a typed wrapper comes
 * first, open() hosts the result, apply() saves through the host, and storedInt() reads the newest
 * record. apply() needs an earlier open(), because it dereferences details.
 */
#pragma once

#include "Tovo/UI/Tests/DeviceOptionsTestSupport.hpp"

#include "Tovo/Sources/Devices/CipherLab1800Device.hpp"
#include "Tovo/Sources/Devices/PexorNfcWQ5Device.hpp"
#include "Tovo/Sources/Devices/PexorUltraWQ5Device.hpp"
#include "Tovo/Sources/Devices/TSL1128Device.hpp"
#include "Tovo/UI/DeviceViewControllers/CipherLab1800ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/Tsl1128ViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/WQ5NfcViewController.hpp"
#include "Tovo/UI/DeviceViewControllers/WQ5UltraViewController.hpp"

#include <memory>
#include <string>

namespace tovo::ui_testing {

// The host of one reader with its own pane; alerts recorded, the clock manual.
class ReaderPanesFixture : public OptionsFixture {
protected:
    std::shared_ptr<Device> reader(const std::string& identifier, const std::string& name = "reader") {
        std::shared_ptr<Device> made;
        if (identifier == WQ5UltraViewController::sceneIdentifier) {
            made = Device::make<PexorUltraWQ5Device>(name, name, Transport::create());
        } else if (identifier == Tsl1128ViewController::sceneIdentifier) {
            made = Device::make<TSL1128Device>(name, name, Transport::create());
        } else if (identifier == CipherLab1800ViewController::sceneIdentifier) {
            made = Device::make<CipherLab1800Device>(name, name, Transport::create());
        } else {
            // Any identifier that matches none of the three above ends here, so a mistyped one
            // yields an NFC reader and no error.
            made = Device::make<PexorNfcWQ5Device>(name, name, Transport::create());
        }
        env.list->devices.push_back(made);
        return made;
    }
    // P cannot be deduced and must be named by the caller. The pane is looked up in details, so a
    // second open() replaces the host and the earlier pointer must not be used again. A missing
    // pane fails the test but still returns null.
    template <class P>
    P* open(const std::shared_ptr<Device>& shown) {
        details = host(shown);
        details->show();
        settle();
        auto* made = pane<P>(*details);
        EXPECT_NE(made, nullptr);
        return made;
    }
    std::shared_ptr<PexorUltraWQ5Device> ultra() {
        // The unchecked cast holds because reader() makes exactly this driver for this identifier.
        return std::static_pointer_cast<PexorUltraWQ5Device>(reader(WQ5UltraViewController::sceneIdentifier));
    }
    std::shared_ptr<TSL1128Device> tsl() {
        return std::static_pointer_cast<TSL1128Device>(reader(Tsl1128ViewController::sceneIdentifier));
    }
    std::shared_ptr<PexorNfcWQ5Device> nfc() {
        return std::static_pointer_cast<PexorNfcWQ5Device>(reader(WQ5NfcViewController::sceneIdentifier));
    }
    // Apply in the host, to its end.
    void apply() {
        details->save();
        settle();
    }
    // Gives -1 when nothing is stored or the value is no integer, so a stored -1 looks the same.
    int64_t storedInt(const char* key) const {
        const auto all = stored();
        return all.empty() ? -1 : all.back().at(key).asInt().value_or(-1);
    }

    std::unique_ptr<DeviceDetailsViewController> details;
};

}  // namespace tovo::ui_testing
