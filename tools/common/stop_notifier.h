// The stop requests of StopSignals as events of the Qt event loop, so that a command ends between
// two handlers, with its port closed and its results written.
#pragma once

#include "stop_signals.h"

#include <QObject>

#include <functional>

namespace stopsignals
{

class StopNotifier : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers (see StopSignals::Install); they stay until this is destroyed, so
    // make it before the port and let it go after.
    explicit StopNotifier(QObject *parent = nullptr);
    ~StopNotifier() override;

    bool Installed() const { return core_.Installed(); }
    const std::string &InstallError() const { return installError_; }

    // Runs on the event loop with the signal's number, once per request. Requests that come while
    // it is empty, or while no event loop runs, are taken and have no effect: the command is
    // ending anyway.
    std::function<void(int)> OnStop;

private:
    void Deliver();

    StopSignals core_;
    std::string installError_;
};

} // namespace stopsignals
