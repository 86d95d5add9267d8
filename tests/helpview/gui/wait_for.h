// Waiting on a condition in the viewer's window tests: messages are delivered meanwhile, and the
// wait ends at the deadline, never after a fixed time.
#pragma once
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include "platform/win/win.h"

inline bool WaitFor(const std::function<bool()>& condition, int deadline_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > deadline_ms) return false;
        win::PumpMessages();
        QThread::msleep(2);
    }
    return true;
}
