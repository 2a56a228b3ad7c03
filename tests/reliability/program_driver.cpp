// The whole program, run from inside for the crash test and the soak benchmark: no splash
// wait, the silo window shown through "&View Silos" (so the scale link polls and the log
// fills), and the Setup screen opened through "&Setup" and saved through its Save button,
// again and again.
//
// Every step goes to a trace file, one write() per line, so that the lines written before a
// SIGKILL are all there afterwards: "<microseconds> <event> [<argument>]" with the events
//   started, view-silos, log-begin <enabled silos with a weight>, posted <records in the
//   file>, log-end,
//   save-begin <phone number>, save-end <phone number>, box <text>.
// Boxes are written to the trace and answered with their first button; none blocks. The site
// monitor's events are traced too ("event <name> <text>"), and its starts ("monitoring").
// With --no-input the driver neither opens the silo window nor Setup: what runs is what the
// settings start by themselves ("Start monitoring when Granolux starts").
//
// The stored files' calls are traced too, each just after it returns: "io <point>" with the
// points log-record (a record written to LOG.DBF), log-record-synced (synced, its count not
// yet written), log-header (the header with the count written), reg-written (a new settings
// file written), reg-synced (synced, not yet renamed), reg-renamed (renamed over the old one,
// its folder not yet synced). With --pause-ms the program then stops that long, so that a
// kill aimed at a point lands there whatever the disk's speed.
//
// Usage: granolux-program-driver --trace <file> [--save-gap-ms <n>] [--no-saves]
//                                [--no-input] [--quit-after <s>] [--pause-ms <n>]
// Run in the folder of LOG.DBF, with GRANOLUX_REGISTRY naming the settings file.
#include "gui/main/MainWindow.h"
#include "app/ProgramEntry.h"
#include "core/ProgramContext.h"
#include "platform/base/Dialogs.h"
#include "platform/base/FileOps.h"
#include "platform/dbase/Table.h"
#include "gui/setup/Setup.h"
#include "gui/silos/ViewSilos.h"
#include "monitor/SiteMonitor.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

int traceFd = -1;

void trace(const std::string& event, const std::string& argument = {}) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::string line = std::to_string(us) + " " + event;
    if (!argument.empty()) {
        line += " " + argument;
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += '\n';
    // One write per line: a kill leaves whole lines only.
    if (::write(traceFd, line.data(), line.size()) < 0) {
        std::perror("trace");
    }
}

class TracedDialogs final : public granolux::DialogSeam {
public:
    granolux::DialogButton show(const granolux::DialogRequest& request) override {
        trace("box", request.text);
        return request.buttons.empty() ? granolux::DialogButton::OK : request.buttons.front();
    }
};

int saveGapMs = 300;
int quitAfterS = 0;
bool saves = true;
bool input = true;
int saveNumber = 0;
granolux::ProgramRun* run = nullptr; // the parts of the run, once it has started

void scheduleSave();

// Inside the Setup window's modal loop: once it is the active window (its activation fills
// the controls from the settings), change the phone number and press Save.
void saveWhenActive(const std::string& phone, int attempt) {
    auto* setup = dynamic_cast<granolux::TfmSetup*>(QApplication::activeModalWidget());
    if (setup == nullptr || !setup->isActiveWindow()) {
        if (attempt < 400) {
            QTimer::singleShot(5, [phone, attempt] { saveWhenActive(phone, attempt + 1); });
        } else {
            trace("setup-not-active");
        }
        return;
    }
    setup->ebRemoteDialInPhoneNumber->setText(QString::fromStdString(phone));
    trace("save-begin", phone);
    setup->btSave->click();
    trace("save-end", phone);
}

void openSetupAndSave() {
    const std::string phone = std::to_string(::getpid()) + "-" + std::to_string(++saveNumber);
    QTimer::singleShot(0, [phone] { saveWhenActive(phone, 0); });
    // As the "&Setup" menu item does; returns once the window has closed.
    run->mainWindow.Setup1->trigger();
    scheduleSave();
}

void scheduleSave() {
    const int gap = static_cast<int>(QRandomGenerator::global()->bounded(saveGapMs + 1));
    QTimer::singleShot(gap, [] { openSetupAndSave(); });
}

void started(granolux::ProgramRun& program) {
    run = &program;
    granolux::TTable* table = run->mainWindow.tbLog;
    QObject::connect(table, &granolux::TTable::recordAppended, table,
                     [](qint64 record) { trace("posted", std::to_string(record + 1)); });
    auto tick = run->monitor.tmLogging->OnTimer;
    run->monitor.tmLogging->OnTimer = [tick] {
        struct End {
            ~End() { trace("log-end"); }
        } end;
        int weighed = 0;
        for (int n = 1; n <= 8; ++n) {
            const auto& weight = run->monitor.lastWeightText(n);
            if (run->context.AppSettings.Silo(n).Enabled && !weight.empty()) {
                ++weighed;
            }
        }
        trace("log-begin", std::to_string(weighed));
        tick();
    };
    // What happened before the run was handed over (the log's opening), oldest first.
    const auto before = run->monitor.snapshot()->events;
    for (auto e = before.rbegin(); e != before.rend(); ++e) {
        trace("event", std::string(granolux::SiteEventKindName(e->kind)) + " " + e->text);
    }
    QObject::connect(&run->monitor, &granolux::SiteMonitor::siteEvent, &run->monitor,
                     [](const granolux::SiteEvent& e) {
                         trace("event", std::string(granolux::SiteEventKindName(e.kind)) + " " + e.text);
                     });
    QObject::connect(&run->monitor, &granolux::SiteMonitor::started, &run->monitor,
                     [] { trace("monitoring"); });
    trace("started");
    if (quitAfterS > 0) {
        QTimer::singleShot(quitAfterS * 1000, [] {
            trace("quit");
            QApplication::quit();
        });
    }
    if (!input) {
        return;
    }
    QTimer::singleShot(0, [] {
        // As the "&View Silos" menu item does.
        run->mainWindow.ViewSilos1->trigger();
        trace("view-silos");
        if (saves) {
            scheduleSave();
        }
    });
}

// The delay hook: the stored files' calls, traced and paused at the points a kill aims for.
class PausingFileOps final : public granolux::io::FileOps {
public:
    int pauseMs = 0;

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileOps::open(path, flags, mode);
        const std::string name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        if (fd >= 0 && name == "LOG.DBF") {
            kinds_[fd] = Kind::Log;
        } else if (fd >= 0 && name.rfind("registry.reg.new-", 0) == 0) {
            kinds_[fd] = Kind::Settings;
        }
        return fd;
    }
    int close(int fd) override {
        kinds_.erase(fd);
        return FileOps::close(fd);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
        const ssize_t n = FileOps::pwrite(fd, buffer, size, offset);
        if (kindOf(fd) == Kind::Log) {
            headerLast_ = offset < 32;
            point(headerLast_ ? "log-header" : "log-record");
        } else if (kindOf(fd) == Kind::Settings) {
            point("reg-written");
        }
        return n;
    }
    int fdatasync(int fd) override {
        const int r = FileOps::fdatasync(fd);
        if (kindOf(fd) == Kind::Log && !headerLast_) {
            point("log-record-synced");
        }
        return r;
    }
    int fsync(int fd) override {
        const int r = FileOps::fsync(fd);
        if (kindOf(fd) == Kind::Settings) {
            point("reg-synced");
        }
        return r;
    }
    int rename(const char* from, const char* to) override {
        const int r = FileOps::rename(from, to);
        if (std::strstr(from, "registry.reg.new-") != nullptr) {
            point("reg-renamed");
        }
        return r;
    }

private:
    enum class Kind { Other, Log, Settings };
    Kind kindOf(int fd) const {
        auto it = kinds_.find(fd);
        return it == kinds_.end() ? Kind::Other : it->second;
    }
    void point(const char* name) const {
        trace("io", name);
        if (pauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    std::map<int, Kind> kinds_;
    bool headerLast_ = false;
};

} // namespace

int main(int argc, char** argv) {
    PausingFileOps fileOps;
    const char* tracePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
            tracePath = argv[++i];
        } else if (std::strcmp(argv[i], "--save-gap-ms") == 0 && i + 1 < argc) {
            saveGapMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--quit-after") == 0 && i + 1 < argc) {
            quitAfterS = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-saves") == 0) {
            saves = false;
        } else if (std::strcmp(argv[i], "--no-input") == 0) {
            input = false;
        } else if (std::strcmp(argv[i], "--pause-ms") == 0 && i + 1 < argc) {
            fileOps.pauseMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (tracePath == nullptr) {
        std::fprintf(stderr,
                     "usage: %s --trace <file> [--save-gap-ms <n>] [--no-saves] [--no-input] "
                     "[--quit-after <s>] [--pause-ms <n>]\n",
                     argv[0]);
        return 2;
    }
    traceFd = ::open(tracePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (traceFd < 0) {
        std::perror(tracePath);
        return 2;
    }
    granolux::io::setFileOps(&fileOps);
    TracedDialogs dialogs;
    int qtArgc = 1;
    granolux::ProgramHooks hooks;
    hooks.dialogs = &dialogs;
    hooks.started = started;
    return granolux::RunProgram(qtArgc, argv, 0, hooks);
}
