// granolux-scale-sim: the scale (and modem) at the other end of Granolux's serial line, on a
// pseudo-terminal it creates or on a device it is given. See --help.
#include "ScaleSim.h"

#include "platform/base/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace scalesim;
namespace cli = granolux::cli;

namespace {

// A signal handler may write only a lock-free atomic or a volatile sig_atomic_t, so it leaves just
// this flag, and the main loop reads it at the top of each pass.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) {
    stopRequested = 1;
}

constexpr const char* Program = "granolux-scale-sim";
constexpr const char* UsageLine = "usage: granolux-scale-sim [options]   (--help lists them)\n";

// The line or a file could not be used.
[[noreturn]] void fail(const std::string& message) {
    // Ends the process with the failure status, while usageError ends it with the status of a
    // wrong command line. A script can tell the two apart.
    cli::Message(Program, message, stderr);
    std::exit(cli::ExitFailure);
}

// The command line is wrong: every such error ends with the same status.
[[noreturn]] void usageError(const std::string& message) {
    std::exit(cli::UsageError(Program, message, UsageLine, stderr));
}

// The mistakes in the shared wording, before Qt's parser words them its own way: an unknown
// option, a value missing or given to an option that takes none.
void checkOptions(const QStringList& args, const QList<QCommandLineOption>& options) {
    // Takes a name without its dashes and compares it with all the names of each option, so "h"
    // and "help" lead to the same entry. The pointer leads into the caller's list and is valid as
    // long as that list.
    auto find = [&options](const QString& name) -> const QCommandLineOption* {
        for (const QCommandLineOption& option : options) {
            if (option.names().contains(name)) {
                return &option;
            }
        }
        return nullptr;
    };
    // Index 0 is the program's own name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // What follows "--" is positional, even with a leading dash. main refuses positional
        // arguments after parsing.
        if (arg == "--") {
            return;
        }
        // A lone "-" or a plain word is no option. It is passed over here and refused later as an
        // unexpected argument, unless it is the value of the option before it.
        if (arg.size() < 2 || !arg.startsWith('-')) {
            continue;
        }
        const bool isLong = arg.startsWith("--");
        // Only long options take their value after "=". "--baud=9600" has it at index 6, which
        // leaves "--baud" to look up, while "-h=1" stays whole and is reported as unknown.
        const qsizetype equals = isLong ? arg.indexOf('=') : -1;
        const QString dashed = equals < 0 ? arg : arg.left(equals);
        const QCommandLineOption* option = find(dashed.mid(isLong ? 2 : 1));
        // The size test keeps a single dash for one-letter names: "-help" would otherwise be found
        // under "help" and pass as "--help".
        if (!option || (!isLong && dashed.size() != 2)) {
            usageError(cli::UnknownOption(dashed.toStdString()));
        }
        // An option counts as taking a value exactly when optionList gives it a value name, so a
        // new option with a value needs one there or its value is refused.
        if (option->valueName().isEmpty()) {
            if (equals >= 0) {
                usageError(cli::TakesNoValue(dashed.toStdString()));
            }
        } else if (equals < 0) {
            if (i + 1 >= args.size()) {
                usageError(cli::NeedsValue(dashed.toStdString(),
                                           "a value " + option->valueName().toStdString()));
            }
            // Steps over the value so that it is not checked as an option itself. This is what
            // lets "--prefix --x" send "--x" and "--log -" mean standard output.
            ++i;
        }
    }
}

// Call it straight after the call that failed, since later library calls may overwrite errno.
std::string errorText() {
    return std::strerror(errno);
}

// Time stamps for the trace, counted from the clock's own epoch. They serve to measure the time
// between lines, not to tell the time of day.
std::int64_t micros(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// termios knows speeds only as B constants, so the number has to be mapped. The default branch
// does not return, because usageError ends the process. A speed added here also belongs in its
// message.
speed_t speedFor(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        usageError(cli::BadValue("--baud", "1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200",
                                 std::to_string(baud)));
    }
}

// Used for the slave of a pseudo-terminal and for a real device alike. Starting from the current
// settings keeps whatever cfmakeraw and the lines after it do not touch.
void makeRaw(int fd, int baud) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        fail("cannot read the line settings: " + errorText());
    }
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect still works, and
    // CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speedFor(baud));
    cfsetospeed(&t, speedFor(baud));
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        fail("cannot set the line settings: " + errorText());
    }
}

// Reads a whole number from min to max, both included. An option that was not given yields the
// default text from optionList. INT_MAX as max stands for no upper limit and is left out of the
// message.
int number(const QCommandLineParser& parser, const char* name, int min, int max = INT_MAX) {
    bool ok = false;
    const QString text = parser.value(name);
    // toInt also clears ok when the number does not fit an int, so 3000000000 gets the same
    // message as a word would.
    int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        usageError(cli::BadValue(std::string("--") + name,
                                 "a whole number of at least " + std::to_string(min) +
                                     (max == INT_MAX ? "" : " and at most " + std::to_string(max)),
                                 text.toStdString()));
    }
    return value;
}

// The result may be stdout, which several options can share by naming "-". The caller must
// therefore compare with stdout before closing it.
FILE* openOutput(const QString& path) {
    if (path == "-") {
        return stdout;
    }
    // Mode "w" empties an existing file, so each run starts its records anew.
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!f) {
        fail("cannot write " + path.toStdString() + ": " + errorText());
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    cli::EndQuietlyOnClosedPipe();
    // On Unix the constructor sets the C library's locale from the environment, so the setlocale
    // call has to come after it. In the other order, printf under a German locale would write 12,5
    // for 12.5.
    QCoreApplication app(argc, argv);
    // The scale's numbers have a decimal point whatever the PC's language.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName("granolux-scale-sim");
    QCoreApplication::setApplicationVersion(GRANOLUX_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the devices at the far end of Granolux's scale line.\n"
        "Without --device it creates a pseudo-terminal and prints the path of its slave side as\n"
        "the first line of standard output; name that path in the port map to use it.\n\n"
        "GEDGE GS1650: answers each request \"[\" ID \"GPG?]\" of a silo given with --silo, after\n"
        "the turnaround, with --reply-length characters (default 34) whose first 15-character\n"
        "frame is \"[\", two ID characters, \"N\", the weight right-aligned in 7 characters and\n"
        "\" kg]\"; a tare frame and CR LF follow.\n"
        "KUBOTA KL-D1000: streams STX \"ST,GS, \" weight(7) \"kg\" CR LF, weight of the first "
        "silo.\n"
        "A --modem in front echoes what it is sent and answers a dial command (\"ATD...\" CR)\n"
        "after --connect-delay; before it has connected, scale requests are only logged. When\n"
        "the program closes the pseudo-terminal the modem hangs up.\n"
        "Stops after --duration seconds, or on SIGTERM or SIGINT.\n"
        "Options take their value as --name value or --name=value; -- ends the options.");
    // Help and version are ordinary options here, held in variables so that isSet can ask for
    // them. The code below prints them itself and passes the result of the output on as exit
    // status.
    const QCommandLineOption helpOption({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption versionOption({"v", "version"}, "Show the version and exit.");
    // The last string of an entry with four parts is the default that parser.value returns when
    // the option is absent. The descriptions repeat these defaults by hand, so change both
    // together. An entry without a default has to be asked for with isSet or bear an empty text.
    const QList<QCommandLineOption> optionList = {
        helpOption,
        versionOption,
        {"device", "Use this serial device instead of a pseudo-terminal.", "path"},
        {"baud", "Line speed of --device (default 9600).", "n", "9600"},
        {"link", "Also make <path> a symbolic link to the pseudo-terminal.", "path"},
        {"model", "gedge (GEDGE GS1650, default) or kubota (KUBOTA KL-D1000).", "model", "gedge"},
        {"silo",
         "A silo: its ID as the program sends it, its weight in kg, the drift in kg per second "
         "(negative empties) and the weight at which it turns back (default 30000). "
         "Repeatable. IDs not given never answer.",
         "id:weight[:rate[:capacity]]"},
        {"silent", "The silo with this ID never answers. Repeatable.", "id"},
        {"turnaround", "Milliseconds from a request to its reply (default 40).", "ms", "40"},
        {"pieces", "Cut every reply into n pieces (default 1).", "n", "1"},
        {"random-cuts", "Cut replies and readings at random places (up to --pieces cuts)."},
        {"piece-gap", "Milliseconds between the pieces of a reply (default 15).", "ms", "15"},
        {"garble-every", "Every n-th reply carries letters in its weight field.", "n", "0"},
        {"prefix", "Characters sent before every reply (escapes \\r \\n \\t \\xHH).", "text"},
        {"reply-length", "Characters of a GEDGE reply, the frame first (default 34).", "n", "34"},
        {"noise-every", "Send line noise every <ms> milliseconds (printable, never \"[\").", "ms",
         "0"},
        {"noise-bytes", "Characters of each burst of noise (default 5).", "n", "5"},
        {"noise-inside",
         "Noise leaves when it is due, between the pieces of a reply too (otherwise it waits "
         "until the reply on its way has left), at random moments --noise-every apart on "
         "average."},
        {"noise-any", "Noise of any printable character, \"[\" and \"]\" included (a flood)."},
        {"stream-interval", "Milliseconds between KUBOTA readings (default 500).", "ms", "500"},
        {"modem",
         "A modem in front: connect, busy, no-carrier, no-dialtone, no-answer, error or "
         "silent.",
         "mode"},
        {"connect-delay",
         "Milliseconds from the dial command to the modem's answer (default 1000).", "ms", "1000"},
        {"connect-text", "The modem's connect report (default \\r\\nCONNECT 9600\\r\\n).", "text"},
        {"no-echo", "The modem does not echo what it is sent."},
        {"carrier-loss-after",
         "With --modem connect: the far end hangs up this many milliseconds after the call "
         "came up; the modem tells NO CARRIER and only echoes from then on.",
         "ms", "0"},
        {"quiet-carrier-loss", "The modem tells nothing when the carrier is lost."},
        {"mute-from", "Milliseconds after the start from which the scale answers nothing.", "ms",
         "0"},
        {"mute-for", "For how many milliseconds the scale answers nothing (default 0: never "
                     "mute).",
         "ms", "0"},
        {"decimals", "Decimals of the weight field (default 0).", "n", "0"},
        {"seed", "Seed of the random cuts and noise (default 1).", "n", "1"},
        {"duration", "Stop after this many seconds (default: run until a signal).", "s"},
        {"exit-with-parent", "Stop when the process that started it ends (tests, benchmarks)."},
        {"log",
         "Write each request or modem command received on a line of <file> (- for "
         "standard output), non-printable bytes as \\r, \\n, \\xHH.",
         "file"},
        {"replies",
         "Write each weight reply to <file> as it leaves: the local time in milliseconds since "
         "1970, the silo's ID and the weight field in double quotes.",
         "file"},
        {"trace",
         "Write every transfer to <file>: monotonic microseconds, '<' received or '>' "
         "sent, the bytes escaped.",
         "file"},
    };
    parser.addOptions(optionList);
    checkOptions(QCoreApplication::arguments(), optionList);
    // parse only reports an error, where process would print Qt's message and end the program with
    // a status of its own.
    if (!parser.parse(QCoreApplication::arguments())) {
        usageError(parser.errorText().toStdString());
    }
    // Help and version come before the values are looked at, so "--help --model x" still shows the
    // help. An unknown option has already ended the program in checkOptions.
    if (parser.isSet(helpOption)) {
        // Qt names the program as it was started (a build path); the usage names it plainly.
        QString help = parser.helpText();
        help.replace(QCoreApplication::arguments().constFirst(), Program);
        std::fputs(help.toLocal8Bit().constData(), stdout);
        return cli::Finish(Program, stdout, stderr, cli::ExitOk);
    }
    if (parser.isSet(versionOption)) {
        std::printf("%s %s\n", Program, GRANOLUX_VERSION);
        return cli::Finish(Program, stdout, stderr, cli::ExitOk);
    }
    if (!parser.positionalArguments().isEmpty()) {
        usageError(cli::UnexpectedArgument(parser.positionalArguments().constFirst().toStdString()));
    }

    Options options;
    const QString model = parser.value("model");
    if (model == "gedge" || model == "GEDGE GS1650") {
        options.model = Model::Gedge;
    } else if (model == "kubota" || model == "KUBOTA KL-D1000") {
        options.model = Model::Kubota;
    } else {
        usageError(cli::BadValue("--model", "gedge or kubota", model.toStdString()));
    }
    // The silos keep the order of the command line, which matters because the KUBOTA model sends
    // the weight of the first one.
    for (const QString& s : parser.values("silo")) {
        SiloSpec silo;
        if (!parseSilo(s.toStdString(), silo)) {
            usageError(cli::BadValue("--silo", "id:weight[:rate[:capacity]]", s.toStdString()));
        }
        options.silos.push_back(silo);
    }
    // Runs after the --silo loop so that it can mark silos already given. With "--silo 12:500
    // --silent 12" the one entry turns silent, while "--silent 13" adds an entry for 13.
    for (const QString& id : parser.values("silent")) {
        bool found = false;
        // No break here: if an ID was given twice, both entries have to fall silent.
        for (auto& silo : options.silos) {
            if (silo.id == id.toStdString()) {
                silo.silent = found = true;
            }
        }
        if (!found) {
            SiloSpec silo;
            silo.id = id.toStdString();
            silo.silent = true;
            options.silos.push_back(silo);
        }
    }
    options.turnaroundMs = number(parser, "turnaround", 0);
    options.pieces = number(parser, "pieces", 1);
    options.randomCuts = parser.isSet("random-cuts");
    options.pieceGapMs = number(parser, "piece-gap", 0);
    options.garbleEvery = number(parser, "garble-every", 0);
    options.prefix = unescape(parser.value("prefix").toStdString());
    options.replyLength = number(parser, "reply-length", 1);
    options.noiseEveryMs = number(parser, "noise-every", 0);
    options.noiseBytes = number(parser, "noise-bytes", 1);
    options.noiseInside = parser.isSet("noise-inside");
    options.noiseAny = parser.isSet("noise-any");
    options.streamIntervalMs = number(parser, "stream-interval", 1);
    options.connectDelayMs = number(parser, "connect-delay", 0);
    // number returns 0 to INT_MAX here, so the cast to unsigned changes nothing.
    options.seed = static_cast<std::uint32_t>(number(parser, "seed", 0));
    options.modemEcho = !parser.isSet("no-echo");
    options.carrierLossAfterMs = number(parser, "carrier-loss-after", 0);
    options.quietCarrierLoss = parser.isSet("quiet-carrier-loss");
    options.muteFromMs = number(parser, "mute-from", 0);
    options.muteForMs = number(parser, "mute-for", 0);
    // More would leave no room for the weight in its seven characters.
    options.decimals = number(parser, "decimals", 0, 5);
    // Asked with isSet because the option has no default in optionList. When it is absent, the
    // text that Options starts with stays in force.
    if (parser.isSet("connect-text")) {
        options.connectText = unescape(parser.value("connect-text").toStdString());
    }
    // Without the option the mode stays as Options sets it. Each word accepted here also stands in
    // the option's description and in the message below, so a new mode needs all three.
    if (parser.isSet("modem")) {
        const QString mode = parser.value("modem");
        if (mode == "connect") {
            options.modem = ModemMode::Connect;
        } else if (mode == "busy") {
            options.modem = ModemMode::Busy;
        } else if (mode == "no-carrier") {
            options.modem = ModemMode::NoCarrier;
        } else if (mode == "no-dialtone") {
            options.modem = ModemMode::NoDialtone;
        } else if (mode == "no-answer") {
            options.modem = ModemMode::NoAnswer;
        } else if (mode == "error") {
            options.modem = ModemMode::Error;
        } else if (mode == "silent") {
            options.modem = ModemMode::Silent;
        } else {
            usageError(cli::BadValue("--modem",
                                     "connect, busy, no-carrier, no-dialtone, no-answer, error "
                                     "or silent",
                                     mode.toStdString()));
        }
    }
    // The largest time point means no deadline. It needs no special case later: no time compares
    // as beyond it, and std::min picks any earlier event.
    Clock::time_point deadline = Clock::time_point::max();
    if (parser.isSet("duration")) {
        bool ok = false;
        double seconds = parser.value("duration").toDouble(&ok);
        if (!ok || seconds < 0) {
            usageError(cli::BadValue("--duration", "a number of seconds",
                                     parser.value("duration").toStdString()));
        }
        // The time runs from here, not from the first request. Fractions count, so 0.5 gives half
        // a second, and 0 ends the loop at its first check, after the path has been printed.
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
    }
    if (parser.isSet("exit-with-parent")) {
        // The kernel sends SIGTERM when the parent ends, but only for an end that comes after this
        // call. A parent that ended before it is noticed by asking for the parent's ID once.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) {
            return 0; // the parent is already gone
        }
    }
    // Opened before the line, so a path that cannot be written ends the program before a terminal
    // or link exists. Nothing is written to them until the loop runs, which keeps the line's path
    // first on standard output.
    FILE* log = parser.isSet("log") ? openOutput(parser.value("log")) : nullptr;
    FILE* trace = parser.isSet("trace") ? openOutput(parser.value("trace")) : nullptr;
    FILE* replies = parser.isSet("replies") ? openOutput(parser.value("replies")) : nullptr;

    // The line.
    int fd = -1;
    bool pty = !parser.isSet("device");
    std::string path;
    if (pty) {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
        // O_NONBLOCK makes a full line fail the write at once, so the loop never hangs in it.
        fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The tests stop at the first call that fails, so errno still belongs to that one.
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            fail("cannot create a pseudo-terminal: " + errorText());
        }
        path = ptsname(fd);
        // Raw from the start: the slave's settings last as long as the master is open, and a
        // line discipline that echoes would answer the program with its own requests.
        int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) {
            fail("cannot open " + path + ": " + errorText());
        }
        makeRaw(slave, 9600);
        // With its slave closed again, the master reports POLLHUP until the program opens the
        // path. The loop therefore starts out as hung up.
        close(slave);
    } else {
        path = parser.value("device").toStdString();
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            fail("cannot open " + path + ": " + errorText());
        }
        // The speed is read only for a device, as a pseudo-terminal passes bytes on without any
        // line speed.
        makeRaw(fd, number(parser, "baud", 1));
    }
    std::string link = parser.value("link").toStdString();
    if (pty && !link.empty()) {
        // symlink fails if the name exists, so a link left by an earlier run has to go first. The
        // result is not checked: a missing name is fine, and one that could not be removed makes
        // symlink fail.
        unlink(link.c_str());
        if (symlink(path.c_str(), link.c_str()) != 0) {
            fail("cannot make the link " + link + ": " + errorText());
        }
    }
    // Printed once the line is raw and the link exists, so whoever waits for this first line can
    // open either name at once.
    std::printf("%s\n", path.c_str());
    if (cli::Finish(Program, stdout, stderr, cli::ExitOk) != cli::ExitOk) {
        return cli::ExitFailure; // nobody would learn which line to open
    }

    // Stop signals are only taken inside ppoll, so none is lost between a check and a wait.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // From here a closed pipe makes a write fail instead of ending the process, so the clean-up
    // after the loop is still reached.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // Blocks both signals and stores the mask that was in force before in waitMask. They are then
    // deleted from that mask in case the parent had started this process with them blocked. ppoll
    // would otherwise never let them through.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);

    Simulator sim(options);
    // Flushed line by line, so a test that follows the file sees each request as it comes in.
    sim.onRequest = [log](const std::string& request) {
        if (log) {
            std::fprintf(log, "%s\n", escape(request).c_str());
            std::fflush(log);
        }
    };
    sim.onReply = [replies](const std::string& id, const std::string& field,
                            Clock::time_point at) {
        if (!replies) {
            return;
        }
        // On the wall clock, which is what the program's log records carry.
        const auto wall = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              at - Clock::now());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            wall.time_since_epoch())
                            .count();
        std::fprintf(replies, "%lld %s \"%s\"\n", static_cast<long long>(ms), id.c_str(),
                     field.c_str());
        std::fflush(replies);
    };
    // A pseudo-terminal nobody has open reports a hang-up; so does the program closing it.
    bool hungUp = pty;
    while (!stopRequested) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            break;
        }
        Clock::time_point next = std::min(deadline, sim.nextEvent());
        // While hung up, the loop wakes at least every 20 ms. Once the line has been opened, ppoll
        // no longer reports POLLHUP and its time-out clears hungUp below.
        if (hungUp) {
            next = std::min(next, now + Millis(20));
        }
        timespec timeout{};
        // An event already overdue would give a negative time, which ppoll rejects, so it becomes
        // 0 and ppoll returns at once. 1.5 s becomes 1500000000 ns, split into 1 s and 500000000
        // ns.
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(Clock::duration::zero(), next - now));
        timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
        timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        pollfd p{fd, POLLIN, 0};
        // With no deadline and no event ahead, the null time-out waits until bytes or a signal
        // arrive. waitMask holds only during the call, which is the moment a stop signal can run
        // its handler.
        int ready = ppoll(&p, 1, next == Clock::time_point::max() ? nullptr : &timeout, &waitMask);
        // EINTR is how a stop signal ends the wait. The pass then goes on, and the loop condition
        // sees the flag.
        if (ready < 0 && errno != EINTR) {
            fail("waiting on the line failed: " + errorText());
        }
        // Read again because the wait may have been long. This is the arrival time given to the
        // trace and the simulator.
        now = Clock::now();
        // POLLIN together with POLLHUP means that bytes sent before the close are still waiting.
        // They are read first, and the hang-up is handled in a later pass.
        if (ready > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            // The flag makes one close count once, although POLLHUP comes back in every pass until
            // the line is opened.
            if (!hungUp) {
                hungUp = true;
                sim.hangUp();
            }
            // Nothing to read until someone opens the line again: wait without spinning.
            timespec pause{0, 20 * 1000 * 1000};
            // Waits on no descriptor at all. ppoll is used rather than a plain sleep because
            // waitMask lets SIGTERM and SIGINT through here too.
            ppoll(nullptr, 0, &pause, &waitMask);
            (void)sim.due(Clock::now());
            // The pieces due by now were taken and dropped, so they are not written to whoever
            // opens the line next.
            continue;
        }
        // Reached without a pure hang-up, so somebody has the line open or has left bytes in it.
        // An interrupted wait tells nothing about that and leaves the flag alone.
        if (ready >= 0) {
            hungUp = false;
        }
        if (ready > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            // Takes up to 512 bytes a pass. If more are waiting, POLLIN is still set and the next
            // pass reads on. A request may thus arrive in several parts.
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string bytes(buffer, static_cast<std::size_t>(n));
                if (trace) {
                    std::fprintf(trace, "%lld < %s\n", static_cast<long long>(micros(now)),
                                 escape(bytes).c_str());
                }
                sim.received(bytes, now);
            }
        }
        // Asked after received and with a fresh time, so a reply that falls due at once can leave
        // in the same pass.
        for (const std::string& piece : sim.due(Clock::now())) {
            // Each piece gets one write. The trace shows only the bytes the line took: if 10 of 34
            // went out, those 10 are followed by "(line full)".
            ssize_t n = write(fd, piece.data(), piece.size());
            Clock::time_point sent = Clock::now();
            if (trace) {
                std::fprintf(
                    trace, "%lld > %s%s\n", static_cast<long long>(micros(sent)),
                    escape(piece.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0)).c_str(),
                    n == static_cast<ssize_t>(piece.size()) ? "" : " (line full)");
            }
        }
        // Flushed once a pass, which covers the bytes received and the pieces sent in it.
        if (trace) {
            std::fflush(trace);
        }
    }
    if (pty && !link.empty()) {
        unlink(link.c_str());
    }
    // stdout may serve several of these options at once, so it is left open and flushed when the
    // process exits.
    if (log && log != stdout) {
        std::fclose(log);
    }
    if (trace && trace != stdout) {
        std::fclose(trace);
    }
    if (replies && replies != stdout) {
        std::fclose(replies);
    }
    close(fd);
    return 0;
}
