// SIGINT, SIGTERM and SIGHUP as events of the Qt event loop, so that a command ends between two
// handlers, with its port closed and its results written.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace remote
{

class StopSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; `onStop` runs on the event loop with the signal's number, once per
    // signal that arrives.
    explicit StopSignals(std::function<void(int)> onStop, QObject *parent = nullptr);
    ~StopSignals() override; // puts the default handlers back

private:
    void Drain();

    std::function<void(int)> onStop_;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace remote
