#pragma once
// The weight log writer: Log and the tmLoggingTimer tick, over the main window's tbLog.
//
// Wiring (all on the GUI thread): the main window keeps one over the program context and
// tbLog, and detaches the table (setTable(nullptr)) before tbLog goes away; the silo window's
// tmLoggingTimer runs its tmLoggingTimer.
// A failed write (EDatabaseError with the table layer's message, e.g. "tbLog: Field 'Silo' not
// found") ends the tick at that silo; the tick shows it in the exception box from the event
// loop, once per streak of failing ticks, and the next ticks go on trying. The record whose
// writing failed is discarded. A table opened read-only for a reason told at start-up (another
// copy writes it) is left alone.
#include <QDateTime>
#include <QPointer>

#include <functional>
#include <string>

namespace granolux {

class TTable;
struct ProgramContext;

class WeightLog {
public:
    // The settings, the weights kept for the log, the clock (read once per record) and the
    // exception box come from program; records go to table (not owned).
    explicit WeightLog(ProgramContext& program, TTable* table = nullptr);

    // nullptr detaches the table.
    void setTable(TTable* table);
    TTable* table() const;

    // One record for silo n (1 to 8) holding its LastWeightText; none when that is empty.
    // Raises when the record cannot be written.
    void Log(int n);
    // Log for every enabled silo, 1 to 8 in order; with `current`, only for the silos whose
    // reading it calls current (a weight the scale no longer gives is not logged as measured).
    void tmLoggingTimer(const std::function<bool(int silo)>& current = {});

    // "yyyymmdd" and "hh:mm:ss" (the locale's time separator between the parts).
    static std::string DateText(const QDateTime& moment);
    static std::string TimeText(const QDateTime& moment, char separator);

    // While ticks fail: since when (the first failing tick) and why (the system's words, "No
    // space left on device", where the message gives them); invalid and empty once a tick
    // wrote again.
    const QDateTime& failingSince() const { return failingSince_; }
    const std::string& failure() const { return failure_; }
    // A tick failed (first: it begins a streak) or wrote after failing.
    std::function<void(bool failing, bool first)> onWriteState;

private:
    ProgramContext& program_;
    QPointer<TTable> table_;
    bool failing_ = false; // the last tick failed and was told
    QDateTime failingSince_;
    std::string failure_;
};

} // namespace granolux
