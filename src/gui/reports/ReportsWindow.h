#pragma once
// The Reports window "Granolux - Reports": silos and range, the forecast, the history chart and
// the daily table, CSV and PDF export and Print. Modeless; the log is read on a worker thread
// with a progress bar and Cancel, so the program goes on polling and logging meanwhile.
#include "platform/base/ErrorReport.h"
#include "gui/reports/ReportChart.h"
#include "gui/reports/ReportDocument.h"
#include "reports/ReportData.h"

#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QDateTime;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QThread;
class QTimer;

namespace granolux::reports {

class DailyModel;

// "Made ..." of a report: when, with the time zone's name and offset.
QString MadeText(const QDateTime& when);

struct ReportSettings {
    std::string tablePath;      // LOG.DBF
    SiloLabels labels;          // names, capacities and low levels of the settings
    std::string cacheDirectory; // empty: the user's cache folder
};

class TfmReports : public QWidget {
    Q_OBJECT
public:
    // The window's boxes go to box.
    TfmReports(ExceptionBox box, ReportSettings settings, QWidget* parent = nullptr);
    ~TfmReports() override;

    // New names, capacities and low levels (a Setup save); the figures stay.
    void setSettings(ReportSettings settings);
    // Reads the log again (only what was appended, when the summary still matches).
    void Refresh();
    bool Building() const;

    // Raise on failure (the caller's boundary shows it).
    void ExportCsv(const QString& path);
    void ExportPdf(const QString& path);
    void Print();

    // Asks for the file to write; tests put in their own. An empty answer cancels.
    std::function<QString(const QString& caption, const QString& filter, const QString& name)>
        saveFileName;

    const Summary& summary() const { return summary_; }
    std::vector<int> ChosenSilos() const;
    // The chosen range as day numbers.
    std::pair<int, int> ChosenDays() const;
    // What Export PDF and Print put on paper.
    ReportContent content() const;
    // What the last build did (tests, the status line).
    BuildKind LastBuild() const { return lastBuild_; }

    QListWidget* lsSilos;
    QComboBox* cbRange;
    QDateEdit* deFrom;
    QDateEdit* deTo;
    QDoubleSpinBox* ebThreshold;
    QPushButton* btRefresh;
    QPushButton* btExportCsv;
    QPushButton* btExportPdf;
    QPushButton* btPrint;
    QProgressBar* pbBuild;
    QPushButton* btCancel;
    QLabel* laStatus;
    QLabel* laLeftOut;
    QTableWidget* grForecast;
    HistoryView* chHistory;
    QTableView* grDaily;

Q_SIGNALS:
    // The figures of a finished build are on screen.
    void ReportShown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Job;
    void buildFinished();
    void showProgress();
    void showReport();
    void fillSilos();
    void btCancelClick();
    void btExportCsvClick();
    void btExportPdfClick();
    void stopBuild();

    ExceptionBox box_;
    ReportSettings settings_;
    Summary summary_;
    BuildKind lastBuild_ = BuildKind::Built;
    std::shared_ptr<Job> job_;
    QThread* thread_ = nullptr;
    QTimer* progressTimer_;
    DailyModel* daily_;
};

} // namespace granolux::reports
