#pragma once
// The site monitor with the silo window as its view, as the program runs them, over a real
// pseudo-terminal whose other end is the scale simulator or a far end scripted by the test.
#include "SimProcess.h"

#include "gui/scale/DialingStatus.h"
#include "gui/silos/ViewSilos.h"
#include "monitor/SiteMonitor.h"
#include "support/TestProgram.h"

#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace granolux::test {

inline constexpr int WaitMs = 15000;

// A far end played by the test: each request ("[" ... "]") it receives is answered with what
// `answer` returns (nothing when it returns an empty text).
class ScriptedEnd {
public:
    using Answer = std::function<std::string(const std::string& request)>;

    explicit ScriptedEnd(Answer answer) : answer_(std::move(answer)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        path = QString::fromLocal8Bit(ptsname(master_));
        // Held open so the master never sees a hang-up while the program has the line closed.
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
            path.clear();
            return;
        }
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
    }
    ~ScriptedEnd() {
        notifier_.reset();
        if (slave_ >= 0) {
            ::close(slave_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    ScriptedEnd(const ScriptedEnd&) = delete;
    ScriptedEnd& operator=(const ScriptedEnd&) = delete;

    void send(const std::string& bytes) const {
        if (::write(master_, bytes.data(), bytes.size()) < 0) {
            std::abort(); // the test's own line: nothing else can fail it
        }
    }

    QString path;
    QStringList requests;

private:
    void readable() {
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        in_.append(buffer, static_cast<std::size_t>(n));
        std::size_t close;
        while ((close = in_.find(']')) != std::string::npos) {
            const std::size_t open = in_.rfind('[', close);
            const std::string request =
                open == std::string::npos ? in_.substr(0, close + 1) : in_.substr(open, close - open + 1);
            in_.erase(0, close + 1);
            requests << QString::fromStdString(request);
            const std::string reply = answer_(request);
            if (!reply.empty()) {
                send(reply);
            }
        }
    }

    Answer answer_;
    int master_ = -1;
    int slave_ = -1;
    std::string in_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

class SiloLink {
public:
    explicit SiloLink(TestProgram& test) : program(test.context), dialogs(test.dialogs) {}

    bool start(const QStringList& simArgs, bool waitActive = true) {
        if (!dir.isValid()) {
            return false;
        }
        sim = std::make_unique<SimProcess>(simArgs, dir.path());
        if (!sim->started() || !usePortMap(dir.path(), sim->path)) {
            return false;
        }
        return showWindow(waitActive);
    }

    bool startScripted(ScriptedEnd::Answer answer) {
        if (!dir.isValid()) {
            return false;
        }
        scripted = std::make_unique<ScriptedEnd>(std::move(answer));
        if (scripted->path.isEmpty() || !usePortMap(dir.path(), scripted->path)) {
            return false;
        }
        return showWindow(true);
    }

    bool showWindow(bool waitActive) {
        monitor = std::make_unique<SiteMonitor>(program);
        window = std::make_unique<TfmViewSilos>(program);
        window->attach(*monitor);
        window->dialTimeoutMs = dialTimeoutMs;
        window->show();
        return !waitActive || QTest::qWaitForWindowActive(window.get());
    }

    // The requests received, as silo numbers ("[05GPG?]" gives "5").
    QStringList polled() const {
        QStringList out;
        for (const QString& r : scripted ? scripted->requests : sim->requests()) {
            out << (r.endsWith("GPG?]") ? QString::number(r.mid(1, 2).toInt()) : r);
        }
        return out;
    }

    QString box(int position) const { return window->weightBox(position)->text(); }
    ScaleLink& link() const { return monitor->link(); }
    // No dialling dialog on screen (any more).
    bool dialogGone() const { return window && window->dialingStatus() == nullptr; }

    // Counts the poll timer's ticks from now on; the monitor's handler still runs.
    void countTicks() {
        auto tick = monitor->tmScale->OnTimer;
        monitor->tmScale->OnTimer = [this, tick] {
            ++ticks;
            if (tick) {
                tick();
            }
        };
    }
    bool waitTicks(int n) {
        const int until = ticks + n;
        return QTest::qWaitFor([&] { return ticks >= until; }, WaitMs);
    }

    // Waits for n poll ticks from now.
    bool waitTicksAfter(int n) {
        if (!counting_) {
            countTicks();
            counting_ = true;
        }
        return waitTicks(n);
    }

    int ticks = 0;

    std::int64_t dialTimeoutMs = TfmDialingStatus::DefaultTimeoutMs;
    ProgramContext& program;
    RecordingDialogs& dialogs;
    QTemporaryDir dir;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ScriptedEnd> scripted;
    // Made before the window and gone after it.
    std::unique_ptr<SiteMonitor> monitor;
    std::unique_ptr<TfmViewSilos> window;

private:
    bool counting_ = false;
};

// Runs fn on the dialling dialog once it is on screen (inside its modal loop).
inline void onDialog(const SiloLink& link, std::function<void(TfmDialingStatus&)> fn) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, fn, &link] {
        TfmDialingStatus* dialog = link.window ? link.window->dialingStatus() : nullptr;
        if (dialog && dialog->isVisible()) {
            poll->stop();
            poll->deleteLater();
            fn(*dialog);
        }
    });
    poll->start(20);
}

} // namespace granolux::test
