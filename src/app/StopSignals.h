#pragma once
// SIGTERM and SIGINT as a Qt signal on the event loop's thread. The handler only writes the
// signal's number into a pipe (a self-pipe: nothing else is safe in a handler); the event
// loop reads it between two of its events, so a record being written is finished first.
// SIGPIPE is ignored, so a reader of standard error going away (journald restarting) is an
// error to a write, not the end of the monitor. One per process.
#include <QObject>

class QSocketNotifier;

namespace granolux {

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace granolux
