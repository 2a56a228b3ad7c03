#pragma once
// The weight log writer: Log and the tmLoggingTimer tick, over the main window's tbLog.
//
// Wiring (on the thread of the event loop): the site monitor keeps one over its log table and
// runs its tmLoggingTimer from its logging timer with the weights the link counts current.
// A failed write (EDatabaseError with the table layer's message, e.g. "tbLog: Field 'Silo' not
// found") loses that record only: the other silos of the tick are written. The tick shows
// each cause in the exception box from the event loop, once for as long as it lasts (a weight
// too wide for the field is one cause whatever the weight), and the next ticks go on trying.
// The record whose writing failed is discarded. What the table tells of its file (another
// file in its place, a file there again) is shown once, as a note. A table opened read-only
// for a reason told at start-up (another copy writes it) is left alone.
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

    // The weight field to log for silo n: empty when there is none (never read, no longer
    // current: a weight the scale no longer gives is not logged as measured).
    using WeightOf = std::function<std::string(int silo)>;

    // One record for silo n (1 to 8) holding weight; none when that is empty. Raises when the
    // record cannot be written.
    void Log(int n, const std::string& weight);
    // Log for every enabled silo, 1 to 8 in order, with the weight weightOf gives it.
    void tmLoggingTimer(const WeightOf& weightOf);

    // Each record written (its number from 1, date, time, silo, weight), and each failure
    // of a tick whose cause was not failing the tick before (its message; told in a box
    // besides).
    std::function<void(long long record, const std::string& date, const std::string& time,
                       int silo, const std::string& weight)>
        onWritten;
    std::function<void(const std::string& message)> onFailed;

    // "yyyymmdd" and "hh:mm:ss" (the locale's time separator between the parts).
    static std::string DateText(const QDateTime& moment);
    static std::string TimeText(const QDateTime& moment, char separator);

    // While ticks fail: since when (the first failing tick) and why (the system's words, "No
    // space left on device", where the message gives them); invalid and empty once a tick
    // wrote its records without a failure.
    const QDateTime& failingSince() const { return failingSince_; }
    const std::string& failure() const { return failure_; }

private:
    ProgramContext& program_;
    QPointer<TTable> table_;
    // The causes of the last tick's failures, each told once while it lasts.
    std::set<std::string> told_;
    QDateTime failingSince_;
    std::string failure_;
    long long appended_ = 0;
};

} // namespace granolux
