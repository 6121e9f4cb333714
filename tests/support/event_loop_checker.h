#pragma once

#include <QElapsedTimer>
#include <QTimer>

// Tells whether the event loop kept turning: a timer that should tick every few milliseconds records the
// longest gap between its ticks. Work that blocks the window shows up as a gap as long as the work.
class EventLoopChecker {
public:
    EventLoopChecker() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            const qint64 now = m_clock.elapsed();
            m_longestGap = std::max(m_longestGap, now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_timer.start(5);
    }

    [[nodiscard]] qint64 longestGapMs() const { return m_longestGap; }
    [[nodiscard]] int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
    int m_ticks = 0;
};
