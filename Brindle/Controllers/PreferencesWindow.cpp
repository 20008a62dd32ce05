#include "Brindle/Controllers/PreferencesWindow.hpp"

#include "Brindle/Controllers/PreferencesGeneralPane.hpp"
#include "Brindle/Controllers/PreferencesLoggingViewController.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

namespace brindle {

PreferencesWindowController::PreferencesWindowController(Preferences& preferences,
                                                         std::shared_ptr<tovo::CarrowinDeviceManager> manager)
    : kx::RestorableWindowController("Preferences") {
    // The tabs sit in a layout of their own, under the window's menu bar.
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(window);
    layout->addWidget(tabs);
    window->setWindowTitle(tr("General"));
    general_ = new PreferencesGeneralPane(preferences, manager);
    tabs->addTab(general_, general_->windowTitle());
    logging_ = new PreferencesLoggingViewController(preferences, std::move(manager));
    tabs->addTab(logging_, logging_->windowTitle());
    // The window carries the title of the pane on show.
    connect(tabs, &QTabWidget::currentChanged, window,
            [window, tabs](int index) { window->setWindowTitle(tabs->tabText(index)); });
    window->resize(460, 260);
    setWindow(window);
}

}  // namespace brindle
