#include "alarms/AlarmCommand.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <memory>

namespace granolux {

std::vector<std::string> ExpandAlarmArguments(const std::vector<std::string>& arguments,
                                              const AlarmFacts& facts) {
    const std::pair<std::string, std::string> fields[] = {{"%SILO%", std::to_string(facts.silo)},
                                                          {"%NAME%", facts.name},
                                                          {"%WEIGHT%", facts.weight},
                                                          {"%LOWLEVEL%", facts.lowLevel}};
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

AlarmCommandRunner::AlarmCommandRunner(QObject* parent) : QObject(parent) {}

AlarmCommandRunner::~AlarmCommandRunner() {
    // A command still running at the end is not waited for beyond its kill.
    for (QProcess* process : findChildren<QProcess*>()) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

void AlarmCommandRunner::run(const std::string& program,
                             const std::vector<std::string>& arguments,
                             const AlarmFacts& facts) {
    AlarmCommandOutcome outcome;
    outcome.silo = facts.silo;
    if (running_ >= MaxRunning) {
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
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);

    auto state = std::make_shared<AlarmCommandOutcome>(outcome);
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [process, state] {
        state->timedOut = true;
        process->kill();
    });
    connect(process, &QProcess::readyRead, process, [process, state] {
        const QByteArray bytes = process->readAll();
        const auto room = static_cast<qsizetype>(OutputLimit) -
                          static_cast<qsizetype>(state->output.size());
        if (room > 0) {
            state->output.append(bytes.constData(),
                                 static_cast<std::size_t>(std::min(room, bytes.size())));
        }
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, state](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            state->error = process->errorString().toLocal8Bit().toStdString();
            finish(process, *state);
        }
    });
    connect(process, &QProcess::finished, this,
            [this, process, state](int exitCode, QProcess::ExitStatus status) {
                state->started = true;
                state->exitCode = exitCode;
                state->crashed = status == QProcess::CrashExit && !state->timedOut;
                finish(process, *state);
            });
    ++running_;
    process->start();
    // Nothing is fed to it: a command that reads its input sees the end at once.
    process->closeWriteChannel();
    limit->start(timeLimitMs);
}

void AlarmCommandRunner::finish(QProcess* process, AlarmCommandOutcome outcome) {
    --running_;
    outcome.finished = QDateTime::currentDateTime();
    process->disconnect(this);
    process->deleteLater();
    if (onFinished) {
        onFinished(outcome);
    }
}

} // namespace granolux
