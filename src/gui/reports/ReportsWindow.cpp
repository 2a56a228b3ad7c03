/*
 * Runs the reports window: a worker thread reads the log into a summary, and the chart, forecast
 * and daily table are filled from it. Refresh starts the thread with a shared Job, buildFinished
 * takes the result over on the GUI thread, and fillSilos and then showReport bring it on screen.
 * Another choice of silos or days just runs showReport on the summary at hand, while another noise
 * threshold or table path calls for a new build. The exports take their figures from the forecast
 * table and the daily model, so paper and file match the window.
 */
#include "gui/reports/ReportsWindow.h"

#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"
#include "gui/reports/ReportDocument.h"

#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace granolux::reports {

namespace {

// Bounds for the choice "All". A from equal to AllDaysFrom also tells showReport and content that
// no real dates were chosen.
constexpr int AllDaysFrom = -1000000;
constexpr int AllDaysTo = 1000000;

// The one rounding of the figures, as the CSV and granolux-logtable write them.
QString numberText(double value) {
    return QString::fromStdString(WeightFigure(value));
}

int dayOf(const QDate& date) {
    return DayNumber(date.year(), date.month(), date.day());
}

} // namespace

QString MadeText(const QDateTime& when) {
    // The zone by its name and its offset: "2026-12-18 14:05:09 CET (UTC+01:00)".
    const int offset = when.offsetFromUtc();
    // The sign is printed apart from the digits, as dividing a negative offset would put a minus
    // into both fields: -12600 seconds become 210 minutes and print as UTC-03:30.
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + when.timeZoneAbbreviation() +
           QStringLiteral(" (UTC%1%2:%3)")
               .arg(offset < 0 ? '-' : '+')
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

QString dateOf(int day) {
    return QString::fromStdString(DateText(day));
}

// The order is that of the cases in DailyModel::text, so a column added or moved here has to
// change there as well.
const QStringList DailyHeader = {"Silo",           "Date",           "First (kg)",
                                 "Minimum (kg)",   "Maximum (kg)",   "Last (kg)",
                                 "Delivered (kg)", "Used (kg)",      "Readings"};
// showReport appends its cells by position in this order.
const QStringList ForecastHeader = {"Silo",
                                    "Last reading",
                                    "Weight (kg)",
                                    "Use a day (kg, 7 d)",
                                    "Use a day (kg, 30 d)",
                                    "Low level on",
                                    "Days to low level",
                                    "Empty on",
                                    "Days to empty",
                                    "Note"};

} // namespace

// Holds its own copy of the rows and labels shown. The table view, the CSV export and the printed
// report all draw on it, the last through the same text() as the view.
class DailyModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set(std::vector<DayFigures> days, const SiloLabels& labels) {
        // The reset brackets the change so that the view drops its old indexes before the rows
        // behind them are replaced.
        beginResetModel();
        days_ = std::move(days);
        labels_ = labels;
        endResetModel();
    }
    const std::vector<DayFigures>& days() const { return days_; }
    int rowCount(const QModelIndex& parent) const override {
        // A cell has no children in a flat table, so a valid parent must give 0.
        return parent.isValid() ? 0 : static_cast<int>(days_.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(DailyHeader.size());
    }
    QString text(int row, int column) const {
        const DayFigures& d = days_.at(static_cast<std::size_t>(row));
        switch (column) {
        case 0: return labels_.name(d.silo);
        case 1: return dateOf(d.day);
        case 2: return numberText(d.first);
        case 3: return numberText(d.min);
        case 4: return numberText(d.max);
        case 5: return numberText(d.last);
        case 6: return numberText(d.delivered);
        case 7: return numberText(d.used);
        default: return QString::number(d.readings);
        }
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) {
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return text(index.row(), index.column());
        }
        // Silo and date stay on the left; the figures from column 2 on are set right so that their
        // digits line up.
        if (role == Qt::TextAlignmentRole && index.column() >= 2) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            return DailyHeader.value(section);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    std::vector<DayFigures> days_;
    SiloLabels labels_;
};

// What the GUI thread and the worker share during one build. The atomics may be used by both at
// any time. result and error have no lock: the worker writes them, and the GUI thread reads them
// after the thread has finished.
struct TfmReports::Job {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<bool> cancel{false};
    BuildResult result;
    std::exception_ptr error;
};

TfmReports::TfmReports(ExceptionBox box, ReportSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window), box_(std::move(box)), settings_(std::move(settings)) {
    setWindowTitle(QStringLiteral("Granolux - Reports"));
    setAccessibleName(QStringLiteral("Reports"));
    resize(1000, 760);
    // The last two arguments change places, as QFileDialog takes the suggested name before the
    // filter.
    saveFileName = [this](const QString& caption, const QString& filter, const QString& name) {
        return QFileDialog::getSaveFileName(this, caption, name, filter);
    };

    lsSilos = new QListWidget(this);
    lsSilos->setAccessibleName(QStringLiteral("Silos"));
    lsSilos->setMaximumHeight(110);
    cbRange = new QComboBox(this);
    cbRange->setAccessibleName(QStringLiteral("Range"));
    // ChosenDays and rangeChanged go by the position in this list: 4 is "All" and 5 the two date
    // fields. Entries added or moved here must be followed there.
    cbRange->addItems({QStringLiteral("Today"), QStringLiteral("Last 7 days"),
                       QStringLiteral("Last 30 days"), QStringLiteral("Last 12 months"),
                       QStringLiteral("All"), QStringLiteral("From/To dates")});
    cbRange->setCurrentIndex(4);
    // Today counts as a day of the range, so 29 days back makes 30 in all.
    deFrom = new QDateEdit(QDate::currentDate().addDays(-29), this);
    deFrom->setAccessibleName(QStringLiteral("From"));
    deFrom->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    deFrom->setCalendarPopup(true);
    deTo = new QDateEdit(QDate::currentDate(), this);
    deTo->setAccessibleName(QStringLiteral("To"));
    deTo->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    deTo->setCalendarPopup(true);
    ebThreshold = new QDoubleSpinBox(this);
    ebThreshold->setAccessibleName(QStringLiteral("Noise threshold"));
    ebThreshold->setRange(0, 1e9);
    ebThreshold->setDecimals(1);
    ebThreshold->setValue(BuildOptions{}.threshold);
    ebThreshold->setToolTip(
        QStringLiteral("A rise smaller than this is scale noise, not a delivery"));
    btRefresh = new QPushButton(QStringLiteral("R&efresh"), this);
    btExportCsv = new QPushButton(QStringLiteral("Export &CSV..."), this);
    btExportPdf = new QPushButton(QStringLiteral("Export P&DF..."), this);
    btPrint = new QPushButton(QStringLiteral("&Print..."), this);
    pbBuild = new QProgressBar(this);
    pbBuild->setAccessibleName(QStringLiteral("Reading the log"));
    // Thousandths instead of the build's own counts, which are 64-bit and may not fit the bar's
    // int.
    pbBuild->setRange(0, 1000);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    laStatus = new QLabel(this);
    laStatus->setAccessibleName(QStringLiteral("Status"));
    laLeftOut = new QLabel(this);
    laLeftOut->setAccessibleName(QStringLiteral("Records left out"));
    laLeftOut->setWordWrap(true);
    grForecast = new QTableWidget(0, static_cast<int>(ForecastHeader.size()), this);
    grForecast->setAccessibleName(QStringLiteral("Forecast"));
    grForecast->setHorizontalHeaderLabels(ForecastHeader);
    grForecast->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grForecast->verticalHeader()->hide();
    grForecast->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // All eight silos' rows in view at the window's first size.
    // (and the scroll bar of a table wider than the window).
    grForecast->setMinimumHeight(grForecast->horizontalHeader()->sizeHint().height() +
                                 SiloCount * grForecast->verticalHeader()->defaultSectionSize() +
                                 grForecast->horizontalScrollBar()->sizeHint().height() +
                                 2 * grForecast->frameWidth() + 4);
    chHistory = new HistoryView(this);
    // The view's own chart: one handed in later would leave the first one behind.
    chHistory->chart()->legend()->setAlignment(Qt::AlignBottom);
    chHistory->setMinimumHeight(260);
    daily_ = new DailyModel(this);
    grDaily = new QTableView(this);
    grDaily->setAccessibleName(QStringLiteral("Daily figures"));
    grDaily->setModel(daily_);
    grDaily->verticalHeader()->hide();
    grDaily->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto* silosLabel = new QLabel(QStringLiteral("&Silos:"), this);
    silosLabel->setBuddy(lsSilos);
    auto* rangeLabel = new QLabel(QStringLiteral("R&ange:"), this);
    rangeLabel->setBuddy(cbRange);
    auto* fromLabel = new QLabel(QStringLiteral("&From:"), this);
    fromLabel->setBuddy(deFrom);
    auto* toLabel = new QLabel(QStringLiteral("&To:"), this);
    toLabel->setBuddy(deTo);
    auto* thresholdLabel = new QLabel(QStringLiteral("&Noise threshold:"), this);
    thresholdLabel->setBuddy(ebThreshold);

    auto* choices = new QGridLayout;
    choices->addWidget(silosLabel, 0, 0, Qt::AlignTop);
    choices->addWidget(lsSilos, 0, 1, 3, 1);
    choices->addWidget(rangeLabel, 0, 2);
    choices->addWidget(cbRange, 0, 3);
    choices->addWidget(fromLabel, 1, 2);
    choices->addWidget(deFrom, 1, 3);
    choices->addWidget(toLabel, 2, 2);
    choices->addWidget(deTo, 2, 3);
    choices->addWidget(thresholdLabel, 0, 4);
    choices->addWidget(ebThreshold, 0, 5);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btRefresh, btExportCsv, btExportPdf, btPrint}) {
        buttons->addWidget(b);
    }
    choices->addLayout(buttons, 2, 4, 1, 2);
    choices->setColumnStretch(1, 2);
    auto* progress = new QHBoxLayout;
    progress->addWidget(laStatus, 1);
    progress->addWidget(pbBuild, 1);
    progress->addWidget(btCancel);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(grForecast);
    splitter->addWidget(chHistory);
    splitter->addWidget(grDaily);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    splitter->setStretchFactor(2, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addLayout(progress);
    layout->addWidget(laLeftOut);
    layout->addWidget(splitter, 1);
    const QList<QWidget*> order{lsSilos,     cbRange,     deFrom,  deTo,     ebThreshold,
                                btRefresh,   btExportCsv, btExportPdf, btPrint, btCancel,
                                grForecast,  chHistory,   grDaily};
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    progressTimer_ = new QTimer(this);
    // The worker touches no widget. It stores its counts in the job, and this timer picks them up
    // on the GUI thread.
    progressTimer_->setInterval(50);
    connect(progressTimer_, &QTimer::timeout, this, [this] { showProgress(); });
    // The work of the slots is wrapped in guarded because Qt does not support exceptions that
    // leave a slot.
    auto rangeChanged = [this] {
        const bool dates = cbRange->currentIndex() == 5;
        deFrom->setEnabled(dates);
        deTo->setEnabled(dates);
        guarded(box_, [this] { showReport(); });
    };
    connect(cbRange, &QComboBox::currentIndexChanged, this, rangeChanged);
    connect(deFrom, &QDateEdit::dateChanged, this, [this] { guarded(box_, [this] { showReport(); }); });
    connect(deTo, &QDateEdit::dateChanged, this, [this] { guarded(box_, [this] { showReport(); }); });
    connect(lsSilos, &QListWidget::itemChanged, this,
            [this] { guarded(box_, [this] { showReport(); }); });
    connect(ebThreshold, &QDoubleSpinBox::editingFinished, this, [this] {
        // editingFinished also comes when the field merely loses the focus, so an unchanged value
        // must not set off another reading of the log.
        if (ebThreshold->value() != summary_.threshold) {
            guarded(box_, [this] { Refresh(); });
        }
    });
    connect(btRefresh, &QPushButton::clicked, this, [this] { guarded(box_, [this] { Refresh(); }); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(btExportCsv, &QPushButton::clicked, this,
            [this] { guarded(box_, [this] { btExportCsvClick(); }); });
    connect(btExportPdf, &QPushButton::clicked, this,
            [this] { guarded(box_, [this] { btExportPdfClick(); }); });
    connect(btPrint, &QPushButton::clicked, this, [this] { guarded(box_, [this] { Print(); }); });
    // "All" was selected before the signals were connected, so rangeChanged has not run and the
    // date fields are switched off by hand.
    deFrom->setEnabled(false);
    deTo->setEnabled(false);
    pbBuild->hide();
    btCancel->hide();
    // Until the first build is in, this is the value that the editingFinished check compares with.
    summary_.threshold = ebThreshold->value();
    // Comes last because it uses the progress widgets and the timer made above.
    Refresh();
}

TfmReports::~TfmReports() {
    // The finished handler is bound to this window, so the thread is ended before the members go.
    stopBuild();
}

void TfmReports::stopBuild() {
    if (thread_ != nullptr) {
        // The worker sees the flag at its next progress call, so the wait lasts until the builder
        // has returned. job_ is set whenever thread_ is, as Refresh assigns it first.
        job_->cancel = true;
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
}

void TfmReports::setSettings(ReportSettings settings) {
    // Compared before settings_ is overwritten. A new table path needs a new build; new names or
    // levels need just the list and the report drawn again, and a new cache directory is used from
    // the next Refresh on.
    const bool otherTable = settings.tablePath != settings_.tablePath;
    settings_ = std::move(settings);
    if (otherTable) {
        Refresh();
    } else {
        fillSilos();
        showReport();
    }
}

bool TfmReports::Building() const {
    // thread_ doubles as the state: set by Refresh, and back to null in buildFinished or
    // stopBuild.
    return thread_ != nullptr;
}

void TfmReports::Refresh() {
    // One build at a time; a call during a build does nothing.
    if (Building()) {
        return;
    }
    // Held by job_, the progress callback and the thread function together, so it lives as long as
    // one of them still needs it.
    auto job = std::make_shared<Job>();
    job_ = job;
    BuildOptions options;
    options.threshold = ebThreshold->value();
    options.cacheDirectory = settings_.cacheDirectory;
    // Called on the worker thread, hence the atomics. Returning false asks the builder to stop.
    options.progress = [job](std::int64_t done, std::int64_t total) {
        job->done = done;
        job->total = total;
        return !job->cancel.load();
    };
    // The worker gets copies of path and options, since the GUI thread may change settings_ and
    // the widgets while it runs.
    const std::string path = settings_.tablePath;
    thread_ = QThread::create([job, path, options] {
        try {
            job->result = BuildSummary(path, options);
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is carried
            // over to buildFinished and shown there.
            job->error = std::current_exception();
        }
    });
    // With this window as the context object the call is queued to the GUI thread, where
    // buildFinished may touch widgets. Connected before start(), so that even a very short build
    // is noticed.
    connect(thread_, &QThread::finished, this, [this] { buildFinished(); });
    laStatus->setText(QStringLiteral("Reading the log..."));
    pbBuild->setValue(0);
    pbBuild->show();
    btCancel->show();
    btRefresh->setEnabled(false);
    progressTimer_->start();
    // Below the program's own threads, so polling and logging go first.
    thread_->start(QThread::LowPriority);
}

void TfmReports::showProgress() {
    if (job_ == nullptr) {
        return;
    }
    const std::int64_t total = job_->total;
    // 3,000,000 of 8,000,000 gives 375 of the bar's 1000. total is 0 until the first progress
    // call, and the bar then stays at the left.
    pbBuild->setValue(total > 0 ? static_cast<int>(job_->done * 1000 / total) : 0);
}

void TfmReports::btCancelClick() {
    if (job_ != nullptr) {
        // This is just a request: the buttons and the bar change back in buildFinished, once the
        // worker has really ended.
        job_->cancel = true;
    }
}

// Ends every build, whether it succeeded, failed or was cancelled. The controls go back to idle
// first in all three cases; after an error or a cancel the method returns early, and summary_ and
// the report on screen stay as they were.
void TfmReports::buildFinished() {
    progressTimer_->stop();
    pbBuild->hide();
    btCancel->hide();
    btRefresh->setEnabled(true);
    // From the moment thread_ is null a new Refresh may replace job_; this copy keeps the finished
    // job alive until the method returns.
    std::shared_ptr<Job> job = job_;
    // finished is emitted shortly before the thread has fully ended, and a QThread must not be
    // destroyed while it runs. deleteLater is used because this call comes from the thread
    // object's own signal.
    thread_->wait();
    thread_->deleteLater();
    thread_ = nullptr;
    if (job->error) {
        laStatus->setText(QStringLiteral("The log could not be read."));
        ShowException(box_, job->error);
        return;
    }
    lastBuild_ = job->result.kind;
    if (job->result.kind == BuildKind::Cancelled) {
        laStatus->setText(summary_.records > 0
                              ? QStringLiteral("Cancelled: the figures are those read before.")
                              : QStringLiteral("Cancelled."));
        return;
    }
    summary_ = std::move(job->result.summary);
    QString status = QStringLiteral("%1 records read").arg(summary_.records);
    if (!job->result.cacheWarning.empty()) {
        status += QStringLiteral(" (%1)").arg(QString::fromStdString(job->result.cacheWarning));
    }
    laStatus->setText(status + QStringLiteral("."));
    laLeftOut->setText(QString::fromStdString(summary_.leftOut.text()));
    laLeftOut->setVisible(summary_.leftOut.total() > 0);
    // The list comes first, as showReport takes the silos from its check marks. fillSilos blocks
    // the list's signals, so the report has to be drawn by an explicit call.
    fillSilos();
    showReport();
}

// Rebuilds the list from the silos seen in the log and keeps the user's marks. An empty list means
// the first filling, with every silo checked. Later, with silo 1 checked and silo 2 not, a build
// that sees 1, 2 and 3 leaves just 1 checked.
void TfmReports::fillSilos() {
    // Read before clear() takes the marks away.
    std::vector<int> chosen = ChosenSilos();
    const bool first = lsSilos->count() == 0;
    // Each item added or checked would otherwise emit itemChanged and draw the whole report again.
    QSignalBlocker block(lsSilos);
    lsSilos->clear();
    for (int n = 1; n <= SiloCount; ++n) {
        if (!summary_.silo(n).seen) {
            continue;
        }
        auto* item = new QListWidgetItem(settings_.labels.name(n), lsSilos);
        // The row does not give the silo's number, because unseen silos are skipped: with silos 2
        // and 5 seen, they stand in rows 0 and 1.
        item->setData(Qt::UserRole, n);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        const bool on = first || std::find(chosen.begin(), chosen.end(), n) != chosen.end();
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<int> TfmReports::ChosenSilos() const {
    std::vector<int> out;
    for (int i = 0; i < lsSilos->count(); ++i) {
        if (lsSilos->item(i)->checkState() == Qt::Checked) {
            out.push_back(lsSilos->item(i)->data(Qt::UserRole).toInt());
        }
    }
    return out;
}

// First and last day, both included, so "Last 7 days" runs from today - 6 to today.
std::pair<int, int> TfmReports::ChosenDays() const {
    const QDate today = QDate::currentDate();
    const int to = dayOf(today);
    switch (cbRange->currentIndex()) {
    case 0: return {to, to};
    case 1: return {to - 6, to};
    case 2: return {to - 29, to};
    // The extra day keeps the same date from counting twice: on 2026-12-18 the range starts at
    // 2025-12-19.
    case 3: return {dayOf(today.addMonths(-12).addDays(1)), to};
    case 5: return {dayOf(deFrom->date()), dayOf(deTo->date())};
    default: return {AllDaysFrom, AllDaysTo};
    }
}

// Draws chart, daily table and forecast from summary_ for the chosen silos and days. The forecast
// does not depend on the days chosen. ReportShown is emitted once all three are filled.
void TfmReports::showReport() {
    const std::vector<int> silos = ChosenSilos();
    const auto [from, to] = ChosenDays();
    // A range of a day or two draws the readings themselves.
    std::optional<SiloReadings> readings;
    // "Today" gives a difference of 0 and reads the single readings; "Last 7 days" gives 6 and
    // stays with the hourly summary. The readings are fetched here on the GUI thread, outside the
    // background build.
    if (from != AllDaysFrom && to - from <= 1 && !settings_.tablePath.empty()) {
        try {
            readings = ReadingsOfDays(settings_.tablePath, from, to);
        } catch (const std::exception&) {
            readings.reset(); // the hourly figures read before still stand
        }
    }
    FillChart(*chHistory->chart(), summary_, silos, from, to, settings_.labels,
              readings ? &*readings : nullptr);
    // FillChart has replaced the series, so the hover tool tips must be connected to the new ones.
    chHistory->attachHover();
    daily_->set(DailyFigures(summary_, silos, from, to), settings_.labels);
    grForecast->setRowCount(0);
    for (int n : silos) {
        // Silos count from 1 and the array from 0, so silo 3 has its low level at index 2.
        const Forecast f = MakeForecast(
            summary_, n, SettingNumber(settings_.labels.lowLevels.at(static_cast<std::size_t>(n - 1))),
            LocalWallNow());
        QStringList cells{settings_.labels.name(n)};
        // A silo without readings gets a row with just its name; its other cells have no item,
        // which content() turns into empty texts.
        if (f.seen) {
            auto opt = [](const std::optional<double>& v) {
                return v ? QString::fromStdString(Figure(*v)) : QString();
            };
            cells << QString::fromStdString(DateTimeText(f.lastTime)) << numberText(f.lastWeight)
                  << opt(f.use7) << opt(f.use30);
            // Each branch must add exactly four cells, so that with the name, the four before and
            // the note after they fill the ten columns of ForecastHeader.
            if (f.tooLittle) {
                cells << QString() << QString() << QString() << QString();
            } else if (f.useSeen()) {
                cells << (f.lowDay ? dateOf(*f.lowDay) : QString()) << opt(f.daysToLow)
                      << dateOf(*f.emptyDay) << opt(f.daysToEmpty);
            } else {
                cells << QStringLiteral("no use seen") << QString() << QStringLiteral("no use seen")
                      << QString();
            }
            cells << QString::fromStdString(f.note());
        }
        const int row = grForecast->rowCount();
        grForecast->insertRow(row);
        for (int c = 0; c < cells.size(); ++c) {
            grForecast->setItem(row, c, new QTableWidgetItem(cells[c]));
        }
    }
    Q_EMIT ReportShown();
}

void TfmReports::ExportCsv(const QString& path) {
    const std::string csv = DailyCsv(daily_->days(), settings_.labels.names);
    QFile file(path);
    // The file is buffered, so a full disk may not show until flush(); a short write counts as a
    // failure too. The file is opened without text mode, so the bytes go out as DailyCsv made
    // them.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
        !file.flush()) {
        throw Exception("Cannot write '" + path.toStdString() + "': " +
                        file.errorString().toStdString());
    }
}

// Collects the report as texts, from the widgets and the daily model as they stand, so that
// PaintReport needs to know nothing of the window.
ReportContent TfmReports::content() const {
    ReportContent c;
    c.title = QStringLiteral("Granolux - Reports");
    QStringList names;
    for (int n : ChosenSilos()) {
        names << QStringLiteral("%1 (silo %2)").arg(settings_.labels.name(n)).arg(n);
    }
    c.site = QStringLiteral("Silos: ") + names.join(QStringLiteral(", "));
    const auto [from, to] = ChosenDays();
    c.range = QStringLiteral("Range: ") + cbRange->currentText();
    if (from != AllDaysFrom) {
        c.range += QStringLiteral(" (%1 to %2)").arg(dateOf(from), dateOf(to));
    }
    c.made = QStringLiteral("Made ") + MadeText(QDateTime::currentDateTime());
    const int today = dayOf(QDate::currentDate());
    // A range that ends before today could be taken for the basis of the forecast, hence the note.
    // "All" ends at AllDaysTo, far beyond today, and gets none.
    if (to < today) {
        c.forecastNote = QStringLiteral("The forecast is as of %1, from the latest readings in the "
                                        "log, not from the range shown.")
                             .arg(dateOf(today));
    }
    c.leftOut = laLeftOut->text();
    c.forecastHeader = ForecastHeader;
    for (int r = 0; r < grForecast->rowCount(); ++r) {
        QStringList row;
        for (int col = 0; col < grForecast->columnCount(); ++col) {
            const QTableWidgetItem* item = grForecast->item(r, col);
            row << (item != nullptr ? item->text() : QString());
        }
        c.forecastRows << row;
    }
    c.dailyHeader = DailyHeader;
    for (int r = 0; r < daily_->rowCount(QModelIndex()); ++r) {
        QStringList row;
        for (int col = 0; col < static_cast<int>(DailyHeader.size()); ++col) {
            row << daily_->text(r, col);
        }
        c.dailyRows << row;
    }
    return c;
}

// Uses the same content and painting as Print; just the device and its fixed A4 portrait page
// differ.
void TfmReports::ExportPdf(const QString& path) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setCreator(QStringLiteral("Granolux"));
    printer.setDocName(QStringLiteral("Granolux - Reports"));
    if (!PaintReport(printer, content(), chHistory)) {
        throw Exception("Cannot write '" + path.toStdString() + "'");
    }
}

void TfmReports::Print() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("Granolux - Reports"));
    QPrintDialog dialog(&printer, this);
    // The dialog writes the user's choices into printer, so painting has to wait for it.
    // Cancelling prints nothing and is no error.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (!PaintReport(printer, content(), chHistory)) {
        throw Exception("The report could not be printed on '" +
                        printer.printerName().toStdString() + "'");
    }
}

void TfmReports::btExportCsvClick() {
    const QString path = saveFileName(QStringLiteral("Export the daily figures"),
                                      QStringLiteral("CSV files (*.csv)"),
                                      QStringLiteral("daily.csv"));
    // An empty path means the dialog was cancelled. ExportCsv throws on failure, so the status
    // line reports success only after the file is written.
    if (!path.isEmpty()) {
        ExportCsv(path);
        laStatus->setText(QStringLiteral("Daily figures written to %1.").arg(path));
    }
}

void TfmReports::btExportPdfClick() {
    const QString path = saveFileName(QStringLiteral("Export the report"),
                                      QStringLiteral("PDF files (*.pdf)"),
                                      QStringLiteral("report.pdf"));
    if (!path.isEmpty()) {
        ExportPdf(path);
        laStatus->setText(QStringLiteral("Report written to %1.").arg(path));
    }
}

void TfmReports::closeEvent(QCloseEvent* event) {
    // A build left running would only be thrown away when the window opens again.
    if (job_ != nullptr) {
        // Sets the flag without waiting, so the window closes at once; stopBuild does the waiting
        // when the object is destroyed.
        job_->cancel = true;
    }
    event->accept();
}

} // namespace granolux::reports
