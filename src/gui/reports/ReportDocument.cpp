/*
 * Lays the report out from top to bottom on a printer or PDF writer. PaintReport sends headings,
 * forecast table, chart and daily table in that order through text() and table(), which share one
 * Pages object holding the current height on the page. Each block first asks it for room, which
 * may start a new page, then draws at y() and moves y on, so y() must be read after need().
 */
#include "gui/reports/ReportDocument.h"

#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace granolux::reports {
namespace {

// Lengths are in the device's own dots. Device and painter are held by reference and must outlive
// this object.
class Pages {
public:
    Pages(QPagedPaintDevice& device, QPainter& painter)
        : device_(device), painter_(painter), area_(0, 0, device.width(), device.height()) {}
    double width() const { return area_.width(); }
    double left() const { return area_.left(); }
    double y() const { return y_; }
    // Room for height more, on a new page when this one is full.
    void need(double height) {
        // At the top of a page a new one would give no more room, so a block taller than the page
        // starts there instead of leaving a blank page.
        if (y_ + height > area_.bottom() && y_ > area_.top()) {
            device_.newPage();
            y_ = area_.top();
        }
    }
    void advance(double height) { y_ += height; }
    QPainter& painter() { return painter_; }

private:
    QPagedPaintDevice& device_;
    QPainter& painter_;
    QRectF area_;
    double y_ = 0;
};

void text(Pages& pages, const QString& line, const QFont& font) {
    QPainter& p = pages.painter();
    p.setFont(font);
    const QFontMetricsF metrics(font, pages.painter().device());
    // The height of 1e6 leaves the width as the only limit, so the result is the height the
    // wrapped text really takes.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, pages.width(), 1e6),
                                               Qt::TextWordWrap, line);
    pages.need(bounds.height());
    p.drawText(QRectF(pages.left(), pages.y(), pages.width(), bounds.height()), Qt::TextWordWrap,
               line);
    pages.advance(bounds.height() * 1.25);
}

void table(Pages& pages, const QStringList& header, const QList<QStringList>& rows,
           QFont font) {
    if (header.isEmpty()) {
        return;
    }
    QPainter& p = pages.painter();
    // Columns as wide as their widest text; a table wider than the page gets a smaller font.
    QList<double> widths;
    double rowHeight = 0;
    QFont bold;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bold = font;
        bold.setBold(true);
        // Measured in bold, the header's font, so one set of widths serves both the header and the
        // plain rows.
        const QFontMetricsF metrics(bold, p.device());
        rowHeight = metrics.height() * 1.3;
        widths.clear();
        double total = 0;
        for (qsizetype c = 0; c < header.size(); ++c) {
            double w = metrics.horizontalAdvance(header[c]);
            for (const auto& row : rows) {
                if (c < row.size()) {
                    w = std::max(w, metrics.horizontalAdvance(row[c]));
                }
            }
            widths.append(w + metrics.averageCharWidth() * 1.5);
            total += widths.back();
        }
        if (total <= pages.width()) {
            break;
        }
        // The second pass measures again in the smaller font: a table 1250 wide on a page of 1000
        // goes from 9 pt to 9 * 1000 / 1250 * 0.98, about 7.06 pt.
        font.setPointSizeF(font.pointSizeF() * pages.width() / total * 0.98);
    }
    auto drawRow = [&](const QStringList& cells, const QFont& f) {
        p.setFont(f);
        double x = pages.left();
        for (qsizetype c = 0; c < widths.size(); ++c) {
            if (c < cells.size()) {
                p.drawText(QRectF(x, pages.y(), widths[c], rowHeight),
                           Qt::AlignVCenter | Qt::AlignLeft, cells[c]);
            }
            x += widths[c];
        }
        pages.advance(rowHeight);
    };
    // Room for two rows, so that the header does not stand alone at the foot of a page.
    pages.need(rowHeight * 2);
    drawRow(header, bold);
    for (const auto& row : rows) {
        const double before = pages.y();
        pages.need(rowHeight);
        // y falls only when need() has started a new page.
        if (pages.y() < before) {
            drawRow(header, bold); // the header again at the top of each page
        }
        drawRow(row, font);
    }
    pages.advance(rowHeight);
}

} // namespace

bool PaintReport(QPagedPaintDevice& device, const ReportContent& content, QGraphicsView* chart) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    Pages pages(device, painter);
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(9);
    QFont heading = body;
    heading.setPointSizeF(16);
    heading.setBold(true);
    QFont section = body;
    section.setPointSizeF(12);
    section.setBold(true);

    text(pages, content.title, heading);
    text(pages, content.site, body);
    text(pages, content.range, body);
    text(pages, content.made, body);
    if (!content.leftOut.isEmpty()) {
        text(pages, content.leftOut, body);
    }
    text(pages, QStringLiteral("Forecast"), section);
    if (!content.forecastNote.isEmpty()) {
        text(pages, content.forecastNote, body);
    }
    table(pages, content.forecastHeader, content.forecastRows, body);
    if (chart != nullptr) {
        text(pages, QStringLiteral("History"), section);
        // Laid out for the paper, not taken from the screen: the chart is made as wide as the
        // page at the screen's 96 dots an inch, so that its labels come out at their own
        // point sizes, and 0.6 of that high.
        const double height = pages.width() * 0.6;
        pages.need(height);
        const QRectF target(pages.left(), pages.y(), pages.width(), height);
        auto* view = qobject_cast<QChartView*>(chart);
        if (view != nullptr && device.logicalDpiX() > 0) {
            QChart* c = view->chart();
            const QSizeF screen = c->size();
            // 9000 dots at 1200 dots an inch are 7.5 inches, so the chart becomes 720 wide and 432
            // high. Target and source both have the 0.6 shape, so ignoring the aspect ratio
            // distorts nothing.
            const double width = pages.width() / device.logicalDpiX() * 96;
            c->resize(width, width * 0.6);
            c->scene()->render(&painter, target, QRectF(c->pos(), c->size()),
                               Qt::IgnoreAspectRatio);
            // This is the chart shown in the window, so it gets its screen size back.
            c->resize(screen);
        } else {
            chart->render(&painter, target, QRect(), Qt::KeepAspectRatio);
        }
        pages.advance(height * 1.05);
    }
    text(pages, QStringLiteral("Daily figures"), section);
    table(pages, content.dailyHeader, content.dailyRows, body);
    return painter.end();
}

} // namespace granolux::reports
