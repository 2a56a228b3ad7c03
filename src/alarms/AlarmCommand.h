#pragma once
// The site's own command run on each low-level alarm, so it can send mail or a text message
// with its own tools. Started without a shell (a program path and an argument list), never
// waited for: a command that hangs is killed at its time limit, one that fails is recorded.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QProcess;

namespace granolux {

// What the command is told of the alarm.
struct AlarmFacts {
    int silo = 0;
    std::string name;
    std::string weight;
    std::string lowLevel;
};

// The configured arguments with %SILO%, %NAME%, %WEIGHT% and %LOWLEVEL% replaced by the
// alarm's values, in one pass (a name that itself holds "%WEIGHT%" stays as it is).
std::vector<std::string> ExpandAlarmArguments(const std::vector<std::string>& arguments,
                                              const AlarmFacts& facts);

struct AlarmCommandOutcome {
    int silo = 0;
    QDateTime finished;
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    std::string output; // standard output and error together, the first OutputLimit bytes
    std::string error;  // why it could not start
    // One line for the status: "exit code 0", "killed after 30 s", "could not start: ...".
    std::string summary() const;
};

class AlarmCommandRunner : public QObject {
public:
    static constexpr int OutputLimit = 4096;
    static constexpr int MaxRunning = 8;

    explicit AlarmCommandRunner(QObject* parent = nullptr);
    ~AlarmCommandRunner() override;

    int timeLimitMs = 30000;

    // Starts program with the expanded arguments and GRANOLUX_SILO, GRANOLUX_SILO_NAME,
    // GRANOLUX_WEIGHT and GRANOLUX_LOW_LEVEL in its environment; returns at once.
    void run(const std::string& program, const std::vector<std::string>& arguments,
             const AlarmFacts& facts);
    int running() const { return running_; }

    // Each run's end, on the GUI thread.
    std::function<void(const AlarmCommandOutcome&)> onFinished;

private:
    void finish(QProcess* process, AlarmCommandOutcome outcome);
    int running_ = 0;
};

} // namespace granolux
