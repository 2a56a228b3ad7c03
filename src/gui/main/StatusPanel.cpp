/*
 * Builds the status area and keeps it current by polling. The constructor lays out labels, tables
 * and buttons and leaves the timer stopped; setSource() stores the callbacks, starts the
 * one-second timer and refreshes at once. From then on refresh() pulls texts, silo rows and alarms
 * through source_ and ends in refreshEvents(), which rebuilds its table when the list has changed.
 * The buttons use the same source_: acknowledging changes the alarm list and refreshes, while copy
 * and save fetch the CSV anew. A callback left unset yields an empty text or leaves its part of
 * the panel alone.
 */
#include "gui/main/StatusPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFormLayout>
#include <QSaveFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace granolux {
namespace {

StatusValue* valueLabel(QWidget* parent, const char* name, const QString& accessible) {
    auto* label = new StatusValue(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAccessibleName(accessible);
    return label;
}

// A tool tip that wraps: a long line without spaces would be as wide as itself.
QString wrapped(const QString& text) {
    QString out;
    int column = 0;
    // Counts characters since the last line break, whether it was in the text or put in here. A
    // text of 250 characters without breaks becomes lines of 100, 100 and 50; a word is cut
    // wherever the limit falls.
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            column = 0;
        } else if (++column > 100) {
            out += QLatin1Char('\n');
            column = 1;
        }
        out += c;
    }
    return out;
}

QTableWidget* table(QWidget* parent, const char* name, const QString& accessible,
                    const QStringList& headers) {
    auto* view = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setAccessibleName(accessible);
    view->setHorizontalHeaderLabels(headers);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->setVisible(false);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

// A cell not written before has no item, so the first call creates one, which the table then owns.
// Later calls touch it just when the text differs, so unchanged values cause no repaint on a
// refresh.
void setCell(QTableWidget* view, int row, int column, const std::string& text) {
    const QString value = QString::fromLocal8Bit(text);
    QTableWidgetItem* item = view->item(row, column);
    if (item == nullptr) {
        view->setItem(row, column, new QTableWidgetItem(value));
    } else if (item->text() != value) {
        item->setText(value);
    }
}

} // namespace

StatusValue::StatusValue(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWordWrap(false);
    // Takes the width it is given, whatever its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatusValue::setValue(const QString& text, const QString& toolTip) {
    // One line: the first of the text; the tool tip holds the rest.
    const QString line = text.section(QLatin1Char('\n'), 0, 0);
    // A tool tip that was passed in wins. Without one, a text of several lines goes there whole,
    // while a single line gets none here and elide() adds one if the text is cut.
    const QString tip = toolTip.isEmpty() ? (line == text ? QString() : text) : toolTip;
    if (line == value_ && this->toolTip() == wrapped(tip)) {
        return;
    }
    value_ = line;
    // Has to precede elide(), which puts the full value in the tool tip only if it finds that
    // empty.
    setToolTip(wrapped(tip));
    setAccessibleDescription(value_);
    elide();
}

QSize StatusValue::sizeHint() const {
    // The preferred width is twenty average characters whatever the value, so a new text does not
    // ask the layout for another width.
    return {fontMetrics().averageCharWidth() * 20, QLabel::sizeHint().height()};
}

QSize StatusValue::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void StatusValue::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Cuts from value_, not from the text on show, so a label that grows gets back characters it
    // had lost.
    elide();
}

void StatusValue::elide() {
    const QString shown = fontMetrics().elidedText(value_, Qt::ElideRight, std::max(0, width()));
    // setText() can ask the layout for another pass, so it is skipped when the shown text stays
    // the same.
    if (shown != text()) {
        setText(shown);
    }
    if (shown != value_ && toolTip().isEmpty()) {
        setToolTip(wrapped(value_));
    }
}

StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusPanel"));

    auto* summary = new QGroupBox(QStringLiteral("Status"), this);
    laLine = valueLabel(summary, "laLine", QStringLiteral("Scale line"));
    laLastReading = valueLabel(summary, "laLastReading", QStringLiteral("Last reading"));
    laLog = valueLabel(summary, "laLog", QStringLiteral("Log"));
    laBroker = valueLabel(summary, "laBroker", QStringLiteral("MQTT broker"));
    laWeb = valueLabel(summary, "laWeb", QStringLiteral("Web view"));
    auto* form = new QFormLayout(summary);
    form_ = form;
    form->addRow(QStringLiteral("Scale line:"), laLine);
    form->addRow(QStringLiteral("Last reading:"), laLastReading);
    form->addRow(QStringLiteral("Log:"), laLog);
    form->addRow(QStringLiteral("Broker:"), laBroker);
    form->setRowVisible(laBroker, false);
    form->addRow(QStringLiteral("Web view:"), laWeb);
    form->setRowVisible(laWeb, false);

    tvSilos = table(this, "tvSilos", QStringLiteral("Silos"),
                    {QStringLiteral("Silo"), QStringLiteral("Name"), QStringLiteral("Weight"),
                     QStringLiteral("Full"), QStringLiteral("Last reading"),
                     QStringLiteral("Stale"), QStringLiteral("Alarm")});
    // One row for each silo from 1 to 8. refresh() runs over the same fixed range, so the two
    // numbers have to change together.
    tvSilos->setRowCount(8);
    tvSilos->setSelectionMode(QAbstractItemView::NoSelection);

    auto* alarmBox = new QGroupBox(QStringLiteral("Alarms"), this);
    tvAlarms = table(alarmBox, "tvAlarms", QStringLiteral("Alarm list"),
                     {QStringLiteral("Time"), QStringLiteral("Silo"), QStringLiteral("Name"),
                      QStringLiteral("Weight"), QStringLiteral("Low level"),
                      QStringLiteral("State")});
    laAlarmActions = valueLabel(alarmBox, "laAlarmActions", QStringLiteral("Alarm actions"));
    btAcknowledge = new QPushButton(QStringLiteral("A&cknowledge"), alarmBox);
    btAcknowledge->setObjectName(QStringLiteral("btAcknowledge"));
    btAcknowledgeAll = new QPushButton(QStringLiteral("Ac&knowledge all"), alarmBox);
    btAcknowledgeAll->setObjectName(QStringLiteral("btAcknowledgeAll"));
    auto* alarmButtons = new QHBoxLayout;
    alarmButtons->addWidget(btAcknowledge);
    alarmButtons->addWidget(btAcknowledgeAll);
    alarmButtons->addWidget(laAlarmActions, 1);
    auto* alarmLayout = new QVBoxLayout(alarmBox);
    alarmLayout->addWidget(tvAlarms, 1);
    alarmLayout->addLayout(alarmButtons);

    auto* eventBox = new QGroupBox(QStringLiteral("Events"), this);
    tvEvents = table(eventBox, "tvEvents", QStringLiteral("Event list"),
                     {QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Silo"),
                      QStringLiteral("Event")});
    tvEvents->setAccessibleDescription(
        QStringLiteral("What happened at the site, newest first"));
    btCopyEvents = new QPushButton(QStringLiteral("Cop&y events"), eventBox);
    btCopyEvents->setObjectName(QStringLiteral("btCopyEvents"));
    btSaveEvents = new QPushButton(QStringLiteral("Save &events..."), eventBox);
    btSaveEvents->setObjectName(QStringLiteral("btSaveEvents"));
    auto* eventButtons = new QHBoxLayout;
    eventButtons->addWidget(btCopyEvents);
    eventButtons->addWidget(btSaveEvents);
    eventButtons->addStretch();
    auto* eventLayout = new QVBoxLayout(eventBox);
    eventLayout->addWidget(tvEvents, 1);
    eventLayout->addLayout(eventButtons);
    auto* lists = new QHBoxLayout;
    lists->addWidget(alarmBox, 1);
    lists->addWidget(eventBox, 1);

    btOptions = new QPushButton(QStringLiteral("&Options..."), this);
    btOptions->setObjectName(QStringLiteral("btOptions"));
    btLineMonitor = new QPushButton(QStringLiteral("Line &Monitor..."), this);
    btLineMonitor->setObjectName(QStringLiteral("btLineMonitor"));
    auto* tools = new QHBoxLayout;
    tools->addWidget(btOptions);
    tools->addWidget(btLineMonitor);
    tools->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(tvSilos, 2);
    layout->addLayout(lists, 1);
    layout->addLayout(tools);
    connect(btCopyEvents, &QPushButton::clicked, this, [this] { copyEvents(); });
    connect(btSaveEvents, &QPushButton::clicked, this, [this] { saveEvents(); });

    connect(btAcknowledge, &QPushButton::clicked, this, [this] { acknowledgeSelected(); });
    connect(btAcknowledgeAll, &QPushButton::clicked, this, [this] {
        if (source_.alarms) {
            source_.alarms->acknowledgeAll();
        }
        refresh();
    });
    timer_ = new QTimer(this);
    // Not started here: until setSource() there is nothing to poll.
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
}

// This value is pushed by the caller; refresh() does not touch it.
void StatusPanel::setWebView(const std::string& text) {
    laWeb->setValue(QString::fromStdString(text));
    form_->setRowVisible(laWeb, !text.empty());
}

// The alarm list is held as a plain pointer and not owned, so it and whatever the callbacks refer
// to have to outlive the panel or be replaced by another call. The direct refresh fills the panel
// without waiting for the first tick.
void StatusPanel::setSource(StatusSource source) {
    source_ = std::move(source);
    timer_->start();
    refresh();
}

void StatusPanel::acknowledgeSelected() {
    if (!source_.alarms) {
        return;
    }
    // Rows stand for list positions: refresh() writes entry i to row i, so a row number can be
    // handed to acknowledge() as an index.
    const QList<QTableWidgetItem*> chosen = tvAlarms->selectedItems();
    if (chosen.isEmpty() && tvAlarms->rowCount() > 0) {
        source_.alarms->acknowledge(0); // the newest
    }
    // selectedItems() lists cells, not rows, so a selected row with its six cells filled passes
    // the same index six times.
    for (QTableWidgetItem* item : chosen) {
        source_.alarms->acknowledge(static_cast<std::size_t>(item->row()));
    }
    refresh();
}

void StatusPanel::refresh() {
    // An unset callback counts as an empty text. Results are read in the system's local 8-bit
    // encoding, as in setCell().
    auto text = [](const std::function<std::string()>& f) {
        return f ? QString::fromLocal8Bit(f()) : QString();
    };
    laLine->setValue(text(source_.line));
    laLastReading->setValue(text(source_.lastReading));
    laLog->setValue(text(source_.log));
    const QString broker = text(source_.broker);
    laBroker->setValue(broker);
    if (auto* form = qobject_cast<QFormLayout*>(laBroker->parentWidget()->layout())) {
        form->setRowVisible(laBroker, !broker.isEmpty());
    }
    // The short text goes in the label and the command's output in its tool tip; with no output,
    // setValue() falls back on its own rule for the tip.
    laAlarmActions->setValue(text(source_.alarmActions), text(source_.alarmOutput));
    if (source_.silo) {
        for (int silo = 1; silo <= 8; ++silo) {
            const SiloRow row = source_.silo(silo);
            const int r = silo - 1;
            setCell(tvSilos, r, 0, row.silo);
            setCell(tvSilos, r, 1, row.name);
            setCell(tvSilos, r, 2, row.weight);
            setCell(tvSilos, r, 3, row.percent);
            setCell(tvSilos, r, 4, row.lastReading);
            setCell(tvSilos, r, 5, row.stale);
            setCell(tvSilos, r, 6, row.alarm);
        }
    }
    if (source_.alarms) {
        const auto& entries = source_.alarms->entries();
        // Rows beyond the new size go with their items; added rows start without items, which
        // setCell() then creates.
        tvAlarms->setRowCount(static_cast<int>(entries.size()));
        const QDateTime now = QDateTime::currentDateTime();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const AlarmEntry& e = entries[i];
            const int r = static_cast<int>(i);
            setCell(tvAlarms, r, 0, StatusTime(e.time, now));
            setCell(tvAlarms, r, 1, std::to_string(e.silo));
            setCell(tvAlarms, r, 2, e.name);
            setCell(tvAlarms, r, 3, e.weight);
            setCell(tvAlarms, r, 4, e.lowLevel);
            setCell(tvAlarms, r, 5, e.acknowledged ? "acknowledged" : "ALARM");
        }
        btAcknowledge->setEnabled(source_.alarms->unacknowledged() > 0);
        btAcknowledgeAll->setEnabled(source_.alarms->unacknowledged() > 0);
    }
    refreshEvents();
}

void StatusPanel::refreshEvents() {
    if (!source_.events) {
        return;
    }
    const std::vector<SiteEvent> events = source_.events();
    // Rebuilt only when something new came: the list may hold a thousand rows.
    const QDateTime newest = events.empty() ? QDateTime() : events.front().time;
    // Count and newest time together are the sign of change. If a source drops its oldest event
    // when it adds one, the count stays the same but the front's time moves on. A list that is
    // empty from the start matches the initial 0 and null time, so nothing is built.
    if (events.size() == eventsShown_ && newest == newestShown_) {
        return;
    }
    eventsShown_ = events.size();
    newestShown_ = newest;
    const QDateTime now = QDateTime::currentDateTime();
    tvEvents->setRowCount(static_cast<int>(events.size()));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SiteEvent& e = events[i];
        const int r = static_cast<int>(i);
        setCell(tvEvents, r, 0, StatusTime(e.time, now));
        setCell(tvEvents, r, 1, SiteEventKindName(e.kind));
        setCell(tvEvents, r, 2, e.silo == 0 ? std::string() : std::to_string(e.silo));
        setCell(tvEvents, r, 3, e.text);
    }
}

void StatusPanel::copyEvents() {
    if (source_.eventsCsv) {
        QApplication::clipboard()->setText(QString::fromStdString(source_.eventsCsv()));
    }
}

void StatusPanel::saveEvents() {
    if (!source_.eventsCsv) {
        return;
    }
    // A set askSavePath replaces the file dialog altogether. Either way an empty path ends the
    // save without a message.
    const QString path = askSavePath ? askSavePath()
                                     : QFileDialog::getSaveFileName(
                                           this, QStringLiteral("Save events"),
                                           QStringLiteral("granolux-events.csv"),
                                           QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place of the target on commit(), so a
    // failed save leaves an existing file as it was.
    QSaveFile file(path);
    const QByteArray csv = QByteArray::fromStdString(source_.eventsCsv());
    // The order matters: a step runs after the one before has succeeded, and a short write counts
    // as failure, so commit() is not reached with part of the data.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        throw std::runtime_error("The events cannot be saved to " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
}

} // namespace granolux
