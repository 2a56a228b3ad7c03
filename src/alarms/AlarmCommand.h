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
class QTimer;

namespace granolux {

// What the command is told of the alarm, or of another kind of event.
struct AlarmFacts {
    int silo = 0;
    std::string name;
    std::string weight;
    std::string lowLevel;
    std::string event = "alarm"; // the kind, as scripts name it (GRANOLUX_EVENT)
    std::string text;                // the event in the operator's words (GRANOLUX_EVENT_TEXT)
    int heldBack = 0; // events of this kind (or silo) not sent since the last sent one
};

// The configured arguments with %SILO%, %NAME%, %WEIGHT%, %LOWLEVEL%, %EVENT%, %TEXT% and
// %HELDBACK% replaced by the event's values, in one pass (a name that itself holds
// "%WEIGHT%" stays as it is).
std::vector<std::string> ExpandAlarmArguments(const std::vector<std::string>& arguments,
                                              const AlarmFacts& facts);

struct AlarmCommandOutcome {
    int silo = 0;
    QDateTime finished;
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    std::string event = "alarm";
    std::string output; // standard output and error together, the first OutputLimit bytes
    bool outputCut = false; // more came and was discarded
    std::string error;  // why it could not start
    // One line for the status: "exit code 0", "killed after 30 s", "could not start: ...".
    std::string summary() const;
    // The first line of the output that is not blank, at most FirstLineLimit characters.
    std::string firstLine() const;
};

// Each command runs in a process group of its own, so what it starts (a shell's children, a
// mailer in the background) is ended with it at the time limit, and counts as running until
// the whole group is gone. Of its output only the first OutputLimit bytes are kept; the rest
// is read and dropped, so a chatty command costs neither memory nor a blocked pipe.
class AlarmCommandRunner : public QObject {
public:
    static constexpr int OutputLimit = 4096;
    static constexpr std::size_t FirstLineLimit = 200;
    static constexpr int MaxRunning = 8;

    explicit AlarmCommandRunner(QObject* parent = nullptr);
    ~AlarmCommandRunner() override;

    int timeLimitMs = 30000;

    // Starts program with the expanded arguments and GRANOLUX_SILO, GRANOLUX_SILO_NAME,
    // GRANOLUX_WEIGHT, GRANOLUX_LOW_LEVEL, GRANOLUX_EVENT, GRANOLUX_EVENT_TEXT and
    // GRANOLUX_HELD_BACK in its environment; returns at once.
    void run(const std::string& program, const std::vector<std::string>& arguments,
             const AlarmFacts& facts);
    // Process groups of commands still alive (the command itself or anything it left).
    int running() const;

    // Each run's end, on the GUI thread: when the command itself ends (or is killed).
    std::function<void(const AlarmCommandOutcome&)> onFinished;

private:
    struct Group {
        long long id = 0;   // the process group, the command's own process id
        long long ends = 0; // steady milliseconds at which it is killed
    };
    void finish(QProcess* process, AlarmCommandOutcome outcome);
    void sweep();
    std::vector<Group> groups_;
    int starting_ = 0; // started, not yet running or failed
    QTimer* sweeper_;
};

} // namespace granolux
