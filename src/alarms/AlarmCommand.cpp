/*
 * Runs a configured program for an event and reports how it ended. run() expands the arguments,
 * starts a QProcess and returns; the process's signals then carry one shared outcome through
 * output collection to finish(), which hands it to onFinished. Beside that, groups_ lists the
 * process groups still alive and outlasts the QProcess objects, so sweep() can end leftovers on a
 * timer. starting_ covers the gap between the start and the group being listed, and the two
 * together are held to MaxRunning.
 */
#include "alarms/AlarmCommand.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <memory>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace granolux {

// Scans each argument from left to right: at each position the placeholders are tried, a match
// appends its value and skips past the placeholder, otherwise one character is copied. With silo
// 3, "s%SILO%%" becomes "s3%"; an unknown name such as %FOO% passes through unchanged.
std::vector<std::string> ExpandAlarmArguments(const std::vector<std::string>& arguments,
                                              const AlarmFacts& facts) {
    const std::pair<std::string, std::string> fields[] = {{"%SILO%", std::to_string(facts.silo)},
                                                          {"%NAME%", facts.name},
                                                          {"%WEIGHT%", facts.weight},
                                                          {"%LOWLEVEL%", facts.lowLevel},
                                                          {"%EVENT%", facts.event},
                                                          {"%TEXT%", facts.text},
                                                          {"%HELDBACK%", std::to_string(facts.heldBack)}};
    std::vector<std::string> expanded;
    for (const std::string& argument : arguments) {
        std::string out;
        std::size_t i = 0;
        while (i < argument.size()) {
            bool replaced = false;
            for (const auto& [placeholder, value] : fields) {
                if (argument.compare(i, placeholder.size(), placeholder) == 0) {
                    out += value;
                    i += placeholder.size();
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                out += argument[i++];
            }
        }
        expanded.push_back(std::move(out));
    }
    return expanded;
}

// The order of the tests matters: a run that was refused or failed to start has no exit code, and
// a run killed at its limit has started set as well, so the earlier cases must be ruled out before
// the exit code means anything.
std::string AlarmCommandOutcome::summary() const {
    if (!started) {
        return "could not start: " + error;
    }
    if (timedOut) {
        return "killed: still running at its time limit";
    }
    if (crashed) {
        return "ended abnormally";
    }
    return "exit code " + std::to_string(exitCode);
}

std::string AlarmCommandOutcome::firstLine() const {
    std::size_t begin = 0;
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(begin, end - begin);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (!line.empty()) {
            if (line.size() > AlarmCommandRunner::FirstLineLimit) {
                line.resize(AlarmCommandRunner::FirstLineLimit);
                line += "...";
            }
            return line;
        }
        // When the last line has no newline, end is output.size(), so begin lands one past it and
        // the loop ends.
        begin = end + 1;
    }
    return {};
}

namespace {

// Steady clock, so a change of the wall clock neither shortens nor stretches a command's time
// limit.
long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A killed group whose members linger as zombies of a parent that never reaps them is not
// running any more: it is forgotten this long after its kill.
constexpr long long KilledGraceMs = 5000;

} // namespace

AlarmCommandRunner::AlarmCommandRunner(QObject* parent) : QObject(parent) {
    sweeper_ = new QTimer(this);
    sweeper_->setInterval(250);
    connect(sweeper_, &QTimer::timeout, this, [this] { sweep(); });
}

AlarmCommandRunner::~AlarmCommandRunner() {
    // Nothing a command started outlives the program's end unnoticed.
    for (const Group& group : groups_) {
        ::kill(static_cast<pid_t>(-group.id), SIGKILL);
    }
    // Each process is cut off from this object first, since waitForFinished() can emit finished
    // and the connected lambda would call onFinished during destruction. The wait, at most a
    // second each, lets QProcess reap its child.
    for (QProcess* process : findChildren<QProcess*>()) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

int AlarmCommandRunner::running() const {
    int alive = starting_;
    for (const Group& group : groups_) {
        // Signal 0 sends nothing and only asks whether the group exists; EPERM means it does but
        // may not be signalled, so it counts as alive.
        alive += ::kill(static_cast<pid_t>(-group.id), 0) == 0 || errno == EPERM ? 1 : 0;
    }
    return alive;
}

// Called by the timer every 250 ms and by run(). The kill is repeated on each pass until the group
// is gone or the grace time is over: with the default limit of 30000 ms, a group is killed from 30
// s on and forgotten from 35 s on.
void AlarmCommandRunner::sweep() {
    const long long now = steadyMs();
    std::vector<Group> left;
    for (const Group& group : groups_) {
        const auto id = static_cast<pid_t>(-group.id);
        if (::kill(id, 0) != 0 && errno == ESRCH) {
            continue; // every process of the group has ended
        }
        if (now >= group.ends) {
            ::kill(id, SIGKILL);
            if (now >= group.ends + KilledGraceMs) {
                continue;
            }
        }
        left.push_back(group);
    }
    groups_ = std::move(left);
    if (groups_.empty()) {
        sweeper_->stop();
    }
}

void AlarmCommandRunner::run(const std::string& program,
                             const std::vector<std::string>& arguments,
                             const AlarmFacts& facts) {
    AlarmCommandOutcome outcome;
    outcome.silo = facts.silo;
    outcome.event = facts.event;
    // Groups that ended since the last tick are cleared first, so they take up no places. With 7
    // groups and 1 process starting the sum is 8 and the run is refused; its outcome keeps started
    // false, so summary() says "could not start". In that case onFinished is called before run()
    // returns.
    sweep();
    if (static_cast<int>(groups_.size()) + starting_ >= MaxRunning) {
        outcome.error = "too many alarm commands still running";
        outcome.finished = QDateTime::currentDateTime();
        if (onFinished) {
            onFinished(outcome);
        }
        return;
    }
    auto* process = new QProcess(this);
    QStringList list;
    for (const std::string& argument : ExpandAlarmArguments(arguments, facts)) {
        list << QString::fromLocal8Bit(argument);
    }
    process->setProgram(QString::fromLocal8Bit(program));
    process->setArguments(list);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GRANOLUX_SILO"), QString::number(facts.silo));
    environment.insert(QStringLiteral("GRANOLUX_SILO_NAME"), QString::fromLocal8Bit(facts.name));
    environment.insert(QStringLiteral("GRANOLUX_WEIGHT"), QString::fromLocal8Bit(facts.weight));
    environment.insert(QStringLiteral("GRANOLUX_LOW_LEVEL"),
                       QString::fromLocal8Bit(facts.lowLevel));
    environment.insert(QStringLiteral("GRANOLUX_EVENT"), QString::fromLocal8Bit(facts.event));
    environment.insert(QStringLiteral("GRANOLUX_EVENT_TEXT"), QString::fromLocal8Bit(facts.text));
    environment.insert(QStringLiteral("GRANOLUX_HELD_BACK"), QString::number(facts.heldBack));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // In the child before its program starts: a group of its own, led by the command.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    // Held by the lambdas below, which outlive this call and all work on this one outcome.
    auto state = std::make_shared<AlarmCommandOutcome>(outcome);
    // A child of the process, so it is deleted with it and cannot fire for a command already gone.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process, state] {
        state->timedOut = true;
        const qint64 id = process->processId();
        if (id > 0) {
            ::kill(static_cast<pid_t>(-id), SIGKILL);
        }
        // Reaches the command itself even if the signal above found no group.
        process->kill();
    });
    auto drain = [process, state] {
        while (process->bytesAvailable() > 0) {
            const QByteArray bytes = process->read(64 * 1024);
            if (bytes.isEmpty()) {
                break;
            }
            // With 4000 bytes kept and 500 just read, room is 96: those 96 are appended, the other
            // 404 dropped and outputCut set. Once room is 0 the loop still reads, which keeps the
            // pipe empty.
            const auto room = static_cast<qsizetype>(OutputLimit) -
                              static_cast<qsizetype>(state->output.size());
            if (room > 0) {
                state->output.append(bytes.constData(),
                                     static_cast<std::size_t>(std::min(room, bytes.size())));
            }
            if (bytes.size() > room) {
                state->outputCut = true;
            }
        }
    };
    connect(process, &QProcess::readyRead, process, drain);
    connect(process, &QProcess::started, this, [this, process] {
        // The command's place moves from starting_ to groups_ here, so it is not counted twice.
        --starting_;
        const qint64 id = process->processId();
        if (id > 0) {
            // The parent sets the group too, so a kill right after the start cannot miss it.
            ::setpgid(static_cast<pid_t>(id), static_cast<pid_t>(id));
            groups_.push_back(Group{id, steadyMs() + timeLimitMs});
            sweeper_->start();
        }
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, state](QProcess::ProcessError e) {
        // Other errors are left alone: a crash raises this signal too, but finished follows it and
        // reports the run.
        if (e == QProcess::FailedToStart) {
            --starting_;
            state->error = process->errorString().toLocal8Bit().toStdString();
            finish(process, *state);
        }
    });
    connect(process, &QProcess::finished, this,
            [this, process, state, drain](int exitCode, QProcess::ExitStatus status) {
                // Takes what is still buffered before the outcome is handed on, or the last output
                // could be missing from it.
                drain();
                state->started = true;
                state->exitCode = exitCode;
                // A kill at the time limit also shows as CrashExit, so it is recorded as timedOut
                // alone.
                state->crashed = status == QProcess::CrashExit && !state->timedOut;
                finish(process, *state);
            });
    // Counted before start(), because a failure can be signalled from within that call and its
    // handler takes the count down again.
    ++starting_;
    process->start();
    // Nothing is fed to it: a command that reads its input sees the end at once.
    process->closeWriteChannel();
    limit->start(timeLimitMs);
}

// Detaching the process keeps a later signal from reporting the run twice, and deleteLater() is
// needed because this runs inside the process's own signal. The group stays in groups_, so
// whatever the command left behind still counts and is killed at its limit.
void AlarmCommandRunner::finish(QProcess* process, AlarmCommandOutcome outcome) {
    outcome.finished = QDateTime::currentDateTime();
    process->disconnect(this);
    process->deleteLater();
    if (onFinished) {
        onFinished(outcome);
    }
}

} // namespace granolux
