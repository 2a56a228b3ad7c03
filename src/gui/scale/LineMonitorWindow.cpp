/*
 * Shows the scale line's traffic live and saves it to a text file. While the window is visible its
 * ring is installed as the line's tap, and a timer calls refresh every 200 ms to format the
 * records added since the last look and append them to the view. shown_ remembers the ring's
 * running count at that look; refresh and Clear both keep it in step. Hidden, the window has
 * neither tap nor timer, but the ring keeps its records.
 */
#include "gui/scale/LineMonitorWindow.h"

#include "platform/base/ErrorReport.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace granolux {

TfmLineMonitor::TfmLineMonitor(const ExceptionBox& errors,
                               std::function<void(LineTap*)> install, QWidget* parent)
    : QDialog(parent), errors_(errors), install_(std::move(install)) {
    setObjectName(QStringLiteral("fmLineMonitor"));
    setWindowTitle(QStringLiteral("Line Monitor"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    resize(820, 480);

    meTraffic = new QPlainTextEdit(this);
    meTraffic->setObjectName(QStringLiteral("meTraffic"));
    meTraffic->setAccessibleName(QStringLiteral("Line traffic"));
    meTraffic->setReadOnly(true);
    meTraffic->setUndoRedoEnabled(false);
    meTraffic->setLineWrapMode(QPlainTextEdit::NoWrap);
    meTraffic->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The view holds no more lines than the ring.
    meTraffic->setMaximumBlockCount(static_cast<int>(ring_.capacity()));

    btPause = new QPushButton(QStringLiteral("&Pause"), this);
    btPause->setObjectName(QStringLiteral("btPause"));
    btPause->setCheckable(true);
    btClear = new QPushButton(QStringLiteral("&Clear"), this);
    btClear->setObjectName(QStringLiteral("btClear"));
    btSave = new QPushButton(QStringLiteral("&Save..."), this);
    btSave->setObjectName(QStringLiteral("btSave"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(btPause, &QPushButton::clicked, this, [this] { btPauseClick(); });
    connect(btClear, &QPushButton::clicked, this, [this] { btClearClick(); });
    connect(btSave, &QPushButton::clicked, this, [this] { guarded(errors_, [this] { btSaveClick(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    auto* legend = new QLabel(
        QStringLiteral("time, direction, the bytes with control characters as <CR> <LF> "
                       "<STX>..., then | and the same bytes in hex; \"reading\" lines are what "
                       "Granolux made of them."),
        this);
    legend->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btPause);
    buttons->addWidget(btClear);
    buttons->addWidget(btSave);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(legend);
    layout->addWidget(meTraffic, 1);
    layout->addLayout(buttons);

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(200);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
}

// The tap points into ring_, which dies with this object. By the time QDialog's destructor hides a
// visible window, the hideEvent override is no longer reached, so the tap is taken off here; after
// a normal close install_ gets nullptr a second time.
TfmLineMonitor::~TfmLineMonitor() {
    if (install_) {
        install_(nullptr);
    }
}

void TfmLineMonitor::showEvent(QShowEvent* event) {
    if (install_) {
        install_(&ring_);
    }
    refreshTimer_->start();
    QDialog::showEvent(event);
}

void TfmLineMonitor::hideEvent(QHideEvent* event) {
    // Closed, the link is back to a null check.
    if (install_) {
        install_(nullptr);
    }
    // Records that came after the last tick stay in the ring and are appended by the first refresh
    // after the next showing.
    refreshTimer_->stop();
    QDialog::hideEvent(event);
}

void TfmLineMonitor::refresh() {
    const std::uint64_t added = ring_.added();
    if (added == shown_) {
        return;
    }
    // With a ring full at 1000 records, shown_ 5000 and added 5003 give the last three, indexes
    // 997 to 999. With added 6500 the 1500 fresh ones exceed the ring, so the 1000 still held are
    // shown and the other 500 are skipped.
    const std::uint64_t fresh = added - shown_;
    const std::size_t count =
        fresh < ring_.size() ? static_cast<std::size_t>(fresh) : ring_.size();
    QString text;
    for (std::size_t i = ring_.size() - count; i < ring_.size(); ++i) {
        // appendPlainText starts a new line itself, so the breaks go only between records.
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += QString::fromLatin1(FormatLineRecord(ring_.at(i)));
    }
    shown_ = added;
    if (!text.isEmpty()) {
        meTraffic->appendPlainText(text);
    }
}

bool TfmLineMonitor::saveTo(const QString& path, QString* failure) {
    QFile file(path);
    const std::string text = ring_.text();
    // A short write counts as a failure, and flush brings out errors, such as a full disk, that
    // QFile's buffer would hold back until closing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        if (failure) {
            *failure = file.errorString();
        }
        return false;
    }
    return true;
}

void TfmLineMonitor::btPauseClick() {
    ring_.paused = btPause->isChecked();
    btPause->setText(ring_.paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
}

void TfmLineMonitor::btClearClick() {
    refresh();
    ring_.clear();
    // Read after the clear, so the count matches whether or not clear resets it; a stale shown_
    // would make refresh miscount the new records.
    shown_ = ring_.added();
    meTraffic->clear();
}

void TfmLineMonitor::btSaveClick() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Line Traffic"),
                                                      QStringLiteral("line-traffic.txt"),
                                                      QStringLiteral("Text files (*.txt)"));
    if (path.isEmpty()) {
        return;
    }
    QString failure;
    if (!saveTo(path, &failure)) {
        throw std::runtime_error("Cannot save the line traffic to " + path.toStdString() + ": " +
                                 failure.toStdString());
    }
}

} // namespace granolux
