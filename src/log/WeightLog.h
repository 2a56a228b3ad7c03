#pragma once
// The weight log writer: Log and the tmLoggingTimer tick, over the main window's tbLog.
//
// Wiring (all on the GUI thread):
//   - the main window, once it has created tbLog (open or not):  WeightLog::setTable(tbLog);
//     and WeightLog::setTable(nullptr) before tbLog goes away;
//   - the silo window: tmLoggingTimer runs WeightLog::tmLoggingTimer(), Log(n) runs
//     WeightLog::Log(n).
// A failed write (EDatabaseError with the table layer's message, e.g. "tbLog: Field 'Silo' not
// found") ends the tick at that silo; the tick shows it in the exception box from the event
// loop, once per streak of failing ticks, and the next ticks go on trying. The record whose
// writing failed is discarded. A table opened read-only for a reason told at start-up (another
// copy writes it) is left alone.
#include <QDateTime>

#include <functional>
#include <string>

namespace granolux {

class TTable;

class WeightLog {
public:
    using Clock = std::function<QDateTime()>;

    // The table records are appended to (not owned); nullptr detaches it.
    static void setTable(TTable* table);
    static TTable* table();
    // The local clock, read once per record (tests put in a fake one);
    // an empty function restores the system clock.
    static void setClock(Clock clock);

    // One record for silo n (1 to 8) holding its LastWeightText; none when that is empty.
    // Raises when the record cannot be written.
    static void Log(int n);
    // Log for every enabled silo, 1 to 8 in order.
    static void tmLoggingTimer();

    // "yyyymmdd" and "hh:mm:ss" (the locale's time separator between the parts).
    static std::string DateText(const QDateTime& moment);
    static std::string TimeText(const QDateTime& moment, char separator);
};

} // namespace granolux
