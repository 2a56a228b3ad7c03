#pragma once
// The whole report on paper or in a PDF: heading (site's silos, range, when it was made), the
// forecast, the chart and the daily table over as many pages as it needs.
#include <QList>
#include <QString>
#include <QStringList>

class QGraphicsView;
class QPagedPaintDevice;

namespace granolux::reports {

struct ReportContent {
    QString title;
    QString site;  // the silos by name
    QString range;
    QString made;
    QString leftOut;
    QString forecastNote; // what the forecast stands for, when not the range shown
    QStringList forecastHeader;
    QList<QStringList> forecastRows;
    QStringList dailyHeader;
    QList<QStringList> dailyRows;
};

// Paints onto a printer or PDF writer; chart is drawn from its view as it is on screen.
// False when the device could not be painted on.
bool PaintReport(QPagedPaintDevice& device, const ReportContent& content, QGraphicsView* chart);

} // namespace granolux::reports
