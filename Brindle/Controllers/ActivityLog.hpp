#pragma once

#include "Tovo/Sources/EventsObserver.hpp"

#include <QColor>

#include <ctime>
#include <memory>
#include <string>

namespace kx {
class RestorableWindowController;
}
namespace tovo {
class CarrowinDeviceManager;
}

namespace brindle {

class ActivityLogView;
class ScriptManager;

// The floating journal of this run: connections, scans, failures, changes of
// the active script and script failures, each line time-stamped.
class ActivityLog : public tovo::EventsObserver, public std::enable_shared_from_this<ActivityLog> {
public:
    static std::shared_ptr<ActivityLog> shared();
    static void setShared(std::shared_ptr<ActivityLog> log);
    static std::shared_ptr<ActivityLog> create(std::shared_ptr<tovo::CarrowinDeviceManager> manager,
                                               std::shared_ptr<ScriptManager> scripts);
    ~ActivityLog() override;

    void start();
    void setVisible(bool visible);
    void append(const std::string& text, const QColor& color);

    void handleSerialDeviceManager(const tovo::Event& event) override;

    kx::RestorableWindowController& windowController() { return *windowController_; }
    ActivityLogView* view() const;

    // "hh:mm:ss" on the 12-hour clock without AM/PM, local time.
    static std::string stamp(std::time_t time);
    static QColor textColor();

private:
    ActivityLog(std::shared_ptr<tovo::CarrowinDeviceManager> manager, std::shared_ptr<ScriptManager> scripts);
    void appendFailure(const std::string& line, const std::string& identifier);

    std::shared_ptr<tovo::CarrowinDeviceManager> manager_;
    std::weak_ptr<ScriptManager> scripts_;
    std::unique_ptr<kx::RestorableWindowController> windowController_;
};

}  // namespace brindle
