#pragma once

#include <QTime>

#include <cstdint>

class QTimeEdit;

namespace tovo {

// A time-of-day picker read and written as a number of seconds, for option
// fields that hold durations.
class TimeInSeconds {
public:
    // hour × 3600 + minute × 60 + second.
    static int64_t seconds(const QTime& time);
    // The time of day for `seconds` (0 or more); hours past a day wrap
    // around as a calendar date would.
    static QTime time(int64_t seconds);

    static int64_t timeInSeconds(const QTimeEdit& picker);
    static void setTimeInSeconds(QTimeEdit& picker, int64_t seconds);
    // The option panes' name for the same conversion.
    static int64_t secondsOfDay(const QTimeEdit& picker) { return timeInSeconds(picker); }
    static void setSecondsOfDay(QTimeEdit& picker, int64_t seconds) { setTimeInSeconds(picker, seconds); }
};

}  // namespace tovo
