/*
 * Carries stop requests from the process-wide handlers to the Qt event loop, where a notifier
 * wakes Deliver to pass them to OnStop.
 */
#include "stop_notifier.h"

#ifdef _WIN32
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

namespace stopsignals
{

StopNotifier::StopNotifier(QObject *parent) : QObject(parent)
{
    // Without handlers no notifier is made, so OnStop never runs.
    if (!core_.Install(installError_))
        return;
#ifdef _WIN32
    auto *notifier = new QWinEventNotifier(core_.WaitHandle(), this);
    connect(notifier, &QWinEventNotifier::activated, this, [this] { Deliver(); });
#else
    auto *notifier = new QSocketNotifier(core_.ReadDescriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { Deliver(); });
#endif
}

StopNotifier::~StopNotifier() = default; // core_ puts the previous actions back

void StopNotifier::Deliver()
{
    // Take also resets the event or drains the pipe, which would otherwise keep waking the loop.
    for (const int signal : core_.Take()) {
        if (OnStop)
            OnStop(signal);
    }
}

} // namespace stopsignals
