#include "log/WeightLog.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/Table.h"

#include <QTimer>

#include <cstdio>
#include <vector>

namespace granolux {
WeightLog::WeightLog(ProgramContext& program, TTable* table) : program_(program), table_(table) {}

void WeightLog::setTable(TTable* table) {
    table_ = table;
    told_.clear();
}

TTable* WeightLog::table() const {
    return table_.data();
}

std::string WeightLog::DateText(const QDateTime& moment) {
    const QDate d = moment.date();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", d.year() % 10000, d.month(), d.day());
    return text;
}

std::string WeightLog::TimeText(const QDateTime& moment, char separator) {
    const QTime t = moment.time();
    char text[16];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", t.hour(), separator, t.minute(), separator,
                  t.second());
    return text;
}

void WeightLog::Log(int n, const std::string& weight) {
    if (weight.empty()) {
        return;
    }
    if (table_.isNull()) {
        throw EDatabaseError("tbLog: Cannot perform this operation on a closed dataset");
    }
    TTable& table = *table_;
    if (table.Active() && !table.CanModify() && !table.ReadOnlyReason().empty()) {
        return; // told once at start-up (another copy writes the table, or it may not be written)
    }
    // One reading of the clock per record: a tick at midnight files its time under its day.
    const QDateTime moment = program_.Clock();
    // Written beside the user's editing in the log window, which stays on its own record.
    const std::string date = DateText(moment);
    const std::string time = TimeText(moment, LocaleTimeSeparator());
    // The row the user is on stays current: a delete chosen a moment before must not land
    // on the new record. Only a user on the last row follows the new records.
    const int row = table.State() == TDataSetState::dsBrowse ? table.CurrentRow() : -1;
    const bool following = row < 0 || row == table.RowCount() - 1;
    table.AppendRecord({{dbf::LogDateField, date},
                        {dbf::LogTimeField, time},
                        {dbf::LogSiloField, std::to_string(n)},
                        {dbf::LogWeightField, weight}});
    ++appended_;
    if (!following && table.State() == TDataSetState::dsBrowse && table.CurrentRow() != row) {
        table.MoveToRow(row);
    }
    if (onWritten) {
        onWritten(table.PhysicalRecordCount(), date, time, n, weight);
    }
}

namespace {

// A message with the weight taken out: a weight that does not fit is one cause whatever it is.
std::string causeOf(const std::string& message, const std::string& weight) {
    const auto first = weight.find_first_not_of(' ');
    const std::string shown =
        first == std::string::npos ? weight
                                   : weight.substr(first, weight.find_last_not_of(' ') - first + 1);
    std::string cause;
    for (std::size_t at = 0; at < message.size();) {
        if (!shown.empty() && message.compare(at, shown.size(), shown) == 0) {
            cause += '\x01';
            at += shown.size();
        } else {
            cause += message[at++];
        }
    }
    return cause;
}

} // namespace

void WeightLog::tmLoggingTimer(const WeightOf& weightOf) {
    std::set<std::string> causes;
    std::vector<std::string> news;
    std::string lastFailure;
    const long long appendedBefore = appended_;
    for (int n = 1; n <= 8; ++n) {
        if (!program_.AppSettings.Silo(n).Enabled) {
            continue;
        }
        const std::string weight = weightOf(n);
        try {
            Log(n, weight);
        } catch (const std::exception& e) {
            const std::string message = e.what();
            lastFailure = message;
            const std::string cause = causeOf(message, weight);
            if (causes.insert(cause).second && told_.count(cause) == 0) {
                news.push_back(message);
            }
        }
    }
    told_ = std::move(causes);
    if (!lastFailure.empty()) {
        const std::size_t colon = lastFailure.rfind(": ");
        failure_ = colon == std::string::npos ? lastFailure : lastFailure.substr(colon + 2);
        if (!failingSince_.isValid()) {
            failingSince_ = program_.Clock();
        }
    } else if (appended_ != appendedBefore) {
        failingSince_ = QDateTime();
        failure_.clear();
    }
    const std::string notice = table_.isNull() ? std::string() : table_->TakeNotice();
    // Told from the event loop: a box open inside the tick would hold every later tick until
    // someone closes it.
    if (!notice.empty()) {
        QTimer::singleShot(0, [&dialogs = program_.Dialogs, title = program_.Errors.title(),
                               notice] {
            DialogRequest note;
            note.kind = DialogKind::Information;
            note.caption = title;
            note.text = notice;
            dialogs.show(note);
        });
    }
    for (const std::string& message : news) {
        if (onFailed) {
            onFailed(message);
        }
        QTimer::singleShot(0, [box = program_.Errors, message] {
            ShowException(box, Exception(message));
        });
    }
}

} // namespace granolux
