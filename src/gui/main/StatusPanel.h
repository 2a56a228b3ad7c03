#pragma once
// The main window's status area, below its menu: the scale line, the last reading, the log,
// one row per silo, the alarm list with its acknowledgement, and the way to the Options and
// Line Monitor windows. It shows what its source gives and refreshes every second.
#include "monitor/SiteEvent.h"
#include "monitor/SiteStatus.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

class QFormLayout;
class QPushButton;
class QTableWidget;
class QTimer;

namespace granolux {

// A one-line status value: the text elided to the width it is given (the whole of it in its
// tool tip), so no text, however long, makes the window grow; and the state in its accessible
// description, so a screen reader says "Scale line, connected on /dev/ttyUSB0".
class StatusValue : public QLabel {
public:
    explicit StatusValue(QWidget* parent = nullptr);
    void setValue(const QString& text, const QString& toolTip = {});
    const QString& value() const { return value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString value_;
};

struct StatusSource {
    std::function<std::string()> line;
    std::function<std::string()> log;
    std::function<SiloRow(int silo)> silo;
    std::function<std::string()> lastReading;
    std::function<std::string()> alarmActions; // the last command's end, notification trouble
    std::function<std::string()> alarmOutput;  // the last command's output as kept
    // The MQTT broker's connection; the row is hidden while it says nothing.
    std::function<std::string()> broker;
    AlarmList* alarms = nullptr;
    // The event list, newest first; the CSV of it for Copy and Save.
    std::function<std::vector<SiteEvent>()> events;
    std::function<std::string()> eventsCsv;
};

class StatusPanel : public QWidget {
public:
    explicit StatusPanel(QWidget* parent = nullptr);

    void setSource(StatusSource source);
    void refresh();
    // Where the web view listens or why it does not; the row is hidden while empty (off).
    void setWebView(const std::string& text);

    StatusValue* laLine;
    StatusValue* laLastReading;
    StatusValue* laLog;
    StatusValue* laBroker;
    StatusValue* laWeb;
    QTableWidget* tvSilos;
    QTableWidget* tvAlarms;
    StatusValue* laAlarmActions;
    QTableWidget* tvEvents;
    QPushButton* btCopyEvents;
    QPushButton* btSaveEvents;
    QPushButton* btAcknowledge;
    QPushButton* btAcknowledgeAll;
    QPushButton* btOptions;
    QPushButton* btLineMonitor;

    // Where "Save..." writes the event list: asks for a path (tests put in their own).
    std::function<QString()> askSavePath;

private:
    void acknowledgeSelected();
    void refreshEvents();
    void copyEvents();
    void saveEvents();
    std::size_t eventsShown_ = 0;
    QDateTime newestShown_;

    StatusSource source_;
    QFormLayout* form_;
    QTimer* timer_;
};

} // namespace granolux
