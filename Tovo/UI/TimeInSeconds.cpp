/*
 * Converts between a QTime, a count of seconds and the value of a QTimeEdit; the two picker
 * methods go through the two plain conversions.
 */
#include "Tovo/UI/TimeInSeconds.hpp"

#include <QTimeEdit>

namespace tovo {

int64_t TimeInSeconds::seconds(const QTime& time) {
    if (!time.isValid()) {
        return 0;
    }
    return int64_t{time.hour()} * 3600 + int64_t{time.minute()} * 60 + time.second();
}

QTime TimeInSeconds::time(int64_t seconds) {
    if (seconds < 0) {
        return QTime::currentTime();
    }
    // For 90125, whole is 90120, hour 25 and minute 2; hour % 24 drops the full day, giving
    // 01:02:05.
    const int64_t whole = seconds - seconds % 60;
    const int64_t hour = whole / 3600;
    const int64_t minute = whole / 60 - hour * 60;
    QTime time(static_cast<int>(hour % 24), static_cast<int>(minute), static_cast<int>(seconds % 60));
    return time.isValid() ? time : QTime::currentTime();
}

int64_t TimeInSeconds::timeInSeconds(const QTimeEdit& picker) {
    return seconds(picker.time());
}

void TimeInSeconds::setTimeInSeconds(QTimeEdit& picker, int64_t seconds) {
    picker.setTime(time(seconds));
}

}  // namespace tovo
