#include "Tovo/UI/TovoWindowController.hpp"

#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <QCloseEvent>
#include <QPointer>

namespace tovo {

namespace tovo_window_controller_detail {
namespace {

class Handle : public WindowControllerHandle {
public:
    explicit Handle(std::unique_ptr<TovoWindowController> controller) : controller_(controller.release()) {}
    ~Handle() override { delete controller_.data(); }
    void showWindow() override {
        if (controller_) {
            controller_->showWindow();
        }
    }
    bool isWindowVisible() const override { return controller_ && controller_->isWindowVisible(); }
    void close() override {
        if (controller_) {
            controller_->close();
        }
    }
    TovoWindowController* controller() const { return controller_.data(); }

private:
    QPointer<TovoWindowController> controller_;
};

}  // namespace
}  // namespace tovo_window_controller_detail

TovoWindowController::TovoWindowController(std::shared_ptr<CarrowinDeviceManager> manager, QObject* parent)
    : kx::RestorableWindowController(autosaveName, nullptr, parent),
      manager_(manager ? manager : CarrowinDeviceManager::shared()) {
    setWindow(new TovoViewController(manager_.lock()));
}

TovoWindowController::~TovoWindowController() = default;

TovoViewController* TovoWindowController::contentViewController() const {
    return qobject_cast<TovoViewController*>(window());
}

bool TovoWindowController::windowShouldClose() {
    if (closingAfterAnswer_) {
        return true;
    }
    auto manager = manager_.lock();
    if (!manager) {
        return true;
    }
    QPointer<TovoWindowController> self = this;
    const bool asking = manager->promptToSaveDeviceOptions([self] {
        if (!self || !self->window()) {
            return;
        }
        self->closingAfterAnswer_ = true;
        self->window()->close();
        self->closingAfterAnswer_ = false;
    });
    return !asking;
}

bool TovoWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close && !windowShouldClose()) {
        event->ignore();
        return true;
    }
    return kx::RestorableWindowController::eventFilter(watched, event);
}

std::shared_ptr<WindowControllerHandle> TovoWindowController::makeHandle(
    std::unique_ptr<TovoWindowController> controller) {
    return std::make_shared<tovo_window_controller_detail::Handle>(std::move(controller));
}

TovoWindowController* TovoWindowController::from(const std::shared_ptr<WindowControllerHandle>& handle) {
    auto* made = dynamic_cast<tovo_window_controller_detail::Handle*>(handle.get());
    return made ? made->controller() : nullptr;
}

}  // namespace tovo
