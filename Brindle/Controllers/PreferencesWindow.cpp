#include "Brindle/Controllers/PreferencesWindow.hpp"

#include "Brindle/Controllers/PreferencesGeneralPane.hpp"

#include <QTabWidget>

namespace brindle {

PreferencesWindowController::PreferencesWindowController(Preferences& preferences,
                                                         std::shared_ptr<tovo::CarrowinDeviceManager> manager)
    : kx::RestorableWindowController("Preferences") {
    auto* tabs = new QTabWidget;
    tabs->setWindowTitle(tr("General"));
    general_ = new PreferencesGeneralPane(preferences, std::move(manager));
    tabs->addTab(general_, general_->windowTitle());
    // The window carries the title of the pane on show.
    connect(tabs, &QTabWidget::currentChanged, tabs, [tabs](int index) { tabs->setWindowTitle(tabs->tabText(index)); });
    tabs->resize(460, 260);
    setWindow(tabs);
}

}  // namespace brindle
