#pragma once

#include <QObject>

#include <functional>
#include <string>

namespace kx {

// Tells its handler the effective appearance ("light" or "dark") soon after
// it is made and whenever the application's palette changes, on the GUI
// thread, for as long as the caller keeps the object.
class AppearanceObserver : public QObject {
    Q_OBJECT
public:
    explicit AppearanceObserver(std::function<void(const std::string&)> handler, QObject* parent = nullptr);

    static std::string currentAppearance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report();

    std::function<void(const std::string&)> handler_;
    std::string last_;
};

}  // namespace kx
