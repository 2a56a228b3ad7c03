#pragma once
// The main window's status area, below its menu: the scale line, the last reading, the log,
// one row per silo, the alarm list with its acknowledgement, and the way to the Options and
// Line Monitor windows. It shows what its source gives and refreshes every second.
#include "monitor/SiteStatus.h"

#include <QWidget>

#include <functional>
#include <string>

class QFormLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace granolux {

struct StatusSource {
    std::function<std::string()> line;
    std::function<std::string()> log;
    std::function<SiloRow(int silo)> silo;
    std::function<std::string()> lastReading;
    std::function<std::string()> alarmActions; // the last command's end, notification trouble
    // The MQTT broker's connection; the row is hidden while it says nothing.
    std::function<std::string()> broker;
    AlarmList* alarms = nullptr;
};

class StatusPanel : public QWidget {
public:
    explicit StatusPanel(QWidget* parent = nullptr);

    void setSource(StatusSource source);
    void refresh();
    // Where the web view listens or why it does not; the row is hidden while empty (off).
    void setWebView(const std::string& text);

    QLabel* laLine;
    QLabel* laLastReading;
    QLabel* laLog;
    QLabel* laBroker;
    QLabel* laWeb;
    QTableWidget* tvSilos;
    QTableWidget* tvAlarms;
    QLabel* laAlarmActions;
    QPushButton* btAcknowledge;
    QPushButton* btAcknowledgeAll;
    QPushButton* btOptions;
    QPushButton* btLineMonitor;

private:
    void acknowledgeSelected();

    StatusSource source_;
    QFormLayout* form_;
    QTimer* timer_;
};

} // namespace granolux
