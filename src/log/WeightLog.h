#pragma once
// The weight log writer: Log and the tmLoggingTimer tick, over the main window's tbLog.
//
// Wiring (all on the GUI thread): the main window keeps one over the program context and
// tbLog, and detaches the table (setTable(nullptr)) before tbLog goes away; the silo window's
// tmLoggingTimer runs its tmLoggingTimer.
// A failed write (EDatabaseError with the table layer's message, e.g. "tbLog: Field 'Silo' not
// found") loses that record only: the other silos of the tick are written. The tick shows
// each cause in the exception box from the event loop, once for as long as it lasts (a weight
// too wide for the field is one cause whatever the weight), and the next ticks go on trying.
// The record whose writing failed is discarded. What the table tells of its file (another
// file in its place, a file there again) is shown once, as a note. A table opened read-only for a reason told at start-up (another
// copy writes it) is left alone.
#include <QDateTime>
#include <QPointer>

#include <functional>
#include <set>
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

private:
    ProgramContext& program_;
    QPointer<TTable> table_;
    // The causes of the last tick's failures, each told once while it lasts.
    std::set<std::string> told_;
};

} // namespace granolux
