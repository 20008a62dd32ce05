#pragma once

#include <QDialog>

class QProgressBar;

namespace brindle {

// The sheet that shows how far the log archive is built.
class LogProgressViewController : public QDialog {
    Q_OBJECT
public:
    // The bar counts in these steps from 0 to 1.
    static constexpr int steps = 1000;

    explicit LogProgressViewController(QWidget* parent);
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    void setFraction(double fraction);

private:
    QProgressBar* progressIndicator_;
};

} // namespace brindle
