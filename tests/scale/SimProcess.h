#pragma once
// The scale simulator as a separate process on a pseudo-terminal, and the port map that
// points a COM name at it.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <csignal>

namespace granolux::test {

inline QString simulatorPath() {
    return qEnvironmentVariable("GRANOLUX_BINARY_DIR") + "/tools/scale-sim/granolux-scale-sim";
}

class SimProcess {
public:
    // Starts the simulator with args; its log and trace go into dir.
    SimProcess(const QStringList& args, const QString& dir)
        : logPath_(dir + "/sim.log"), tracePath_(dir + "/sim.trace") {
        process_.setProgram(simulatorPath());
        process_.setArguments(
            QStringList{"--exit-with-parent", "--log", logPath_, "--trace", tracePath_} + args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000)) {
            path = QString::fromLocal8Bit(process_.readLine()).trimmed();
        }
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return !path.isEmpty(); }

    // Each request or modem command received, in order, escaped as the simulator logs it.
    QStringList requests() const { return lines(logPath_); }
    // "<microseconds> <|> <bytes>" per transfer.
    QStringList trace() const { return lines(tracePath_); }

    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
            process_.waitForFinished(5000);
        }
    }

    QString path; // the pseudo-terminal's slave

private:
    static QStringList lines(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.isEmpty()) {
                out << QString::fromLocal8Bit(line);
            }
        }
        return out;
    }

    QString logPath_;
    QString tracePath_;
    QProcess process_;
};

// A settings store whose port map names device for COM1; the store is used from now on.
inline bool usePortMap(const QString& dir, const QString& device) {
    const QString file = dir + "/registry.reg";
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QTextStream out(&f);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]\r\n\"COM1\"=\""
        << device << "\"\r\n\r\n";
    out.flush();
    f.close();
    return qputenv("GRANOLUX_REGISTRY", file.toLocal8Bit());
}

} // namespace granolux::test
