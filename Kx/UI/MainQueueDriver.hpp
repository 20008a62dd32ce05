#pragma once

#include <QObject>

class QSocketNotifier;

namespace kx {

// Runs the dispatch layer's main queue from the Qt event loop, so that the
// GUI thread and the main queue are one thread. Nested event loops (modal
// dialogs) keep draining it.
class MainQueueDriver : public QObject {
    Q_OBJECT
public:
    // Call on the GUI thread, after the QApplication exists.
    explicit MainQueueDriver(QObject* parent = nullptr);
    ~MainQueueDriver() override;

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kx
