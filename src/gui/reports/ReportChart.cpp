/*
 * Draws silo weights over time as a line chart and shows it in a view with zoom and hover texts.
 * FillChart() empties the chart, turns each silo's readings or hourly summaries into line segments
 * split at gaps, and adds series, level lines and legend keys once the common time range is known.
 * Times come in as local wall-clock seconds and pass through LocalOffsets to become the
 * milliseconds the time axis needs. Since filling replaces the series, HistoryView::attachHover()
 * has to be called again after it.
 */
#include "gui/reports/ReportChart.h"

#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace granolux::reports {

QString SiloLabels::name(int silo) const {
    // Silos count from 1; at() throws std::out_of_range for a number outside the list, 0 included.
    const std::string& n = names.at(static_cast<std::size_t>(silo - 1));
    return n.empty() ? QStringLiteral("Silo %1").arg(silo) : QString::fromLocal8Bit(n.c_str());
}

namespace {

// Offset from UTC of local time per day, so a chart of a year does not ask the time zone
// database for every point; days with a change look up each point.
class LocalOffsets {
public:
    // Adds the day's cached offset to the nominal milliseconds. At UTC+2 the offset is -7200000,
    // so wall second 7200 becomes 0, the epoch itself.
    qint64 toMSecs(std::int64_t wall) {
        // Integer division rounds towards zero, so negative times are shifted first to round down:
        // -1 gives (-1 - 86399) / 86400 = -1, the day before day 0.
        const auto day = static_cast<int>(wall >= 0 ? wall / 86400 : (wall - 86399) / 86400);
        auto it = offsets_.find(day);
        if (it == offsets_.end()) {
            // The offset is measured at the day's first and last second. If the two differ, the
            // clocks changed in between, and the day is marked so that its points are converted
            // one by one.
            const qint64 start = exact(std::int64_t{day} * 86400) - std::int64_t{day} * 86400000;
            const qint64 end = exact(std::int64_t{day} * 86400 + 86399) -
                               (std::int64_t{day} * 86400 + 86399) * 1000;
            it = offsets_.emplace(day, start == end ? start : Changing).first;
        }
        return it->second == Changing ? exact(wall) : wall * 1000 + it->second;
    }

    static qint64 exact(std::int64_t wall) {
        const auto day = static_cast<int>(wall >= 0 ? wall / 86400 : (wall - 86399) / 86400);
        const auto second = static_cast<int>(wall - std::int64_t{day} * 86400);
        int y = 0;
        int m = 0;
        int d = 0;
        CivilDate(day, y, m, d);
        return QDateTime(QDate(y, m, d), QTime(second / 3600, second / 60 % 60, second % 60))
            .toMSecsSinceEpoch();
    }

private:
    static constexpr qint64 Changing = INT64_MIN;
    std::unordered_map<int, qint64> offsets_;
};

const QColor SiloColours[SiloCount] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                       QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                       QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                       QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

} // namespace

qint64 WallToMSecs(std::int64_t wallSeconds) {
    return LocalOffsets::exact(wallSeconds);
}

// The day range is inclusive and picks hours from the summary; readings, when given, are drawn
// without a check against it. Silo numbers have to lie in 1 to SiloCount, since they index the
// colours, readings and labels.
void FillChart(QChart& chart, const Summary& summary, const std::vector<int>& silos, int fromDay,
               int toDay, const SiloLabels& labels, const SiloReadings* readings) {
    chart.removeAllSeries();
    // removeAxis() hands the axis back to the caller, hence the delete, while removeAllSeries()
    // deletes the series itself. axes() returns a copy, so removing inside the loop is allowed.
    for (QAbstractAxis* axis : chart.axes()) {
        chart.removeAxis(axis);
        delete axis;
    }
    auto* time = new QDateTimeAxis(&chart);
    time->setTitleText(QStringLiteral("Time"));
    time->setFormat(toDay - fromDay > 2 ? QStringLiteral("yyyy-MM-dd")
                                        : QStringLiteral("yyyy-MM-dd hh:mm"));
    auto* weight = new QValueAxis(&chart);
    weight->setTitleText(QStringLiteral("Weight (kg)"));
    chart.addAxis(time, Qt::AlignBottom);
    chart.addAxis(weight, Qt::AlignLeft);

    LocalOffsets offsets;
    double low = 0;
    double high = 0;
    bool any = false;
    qint64 first = 0;
    qint64 last = 0;
    // Widens the common range by one point. The first call sets all four bounds, since starting
    // from 0 would pull the time range back to 1970.
    auto take = [&](double w, qint64 t) {
        if (!any) {
            low = high = w;
            first = last = t;
            any = true;
        }
        low = std::min(low, w);
        high = std::max(high, w);
        first = std::min(first, t);
        last = std::max(last, t);
    };
    // Points are gathered for all silos before a series is made, because the level lines run from
    // first to last and need the final time range.
    std::vector<std::pair<int, QList<QList<QPointF>>>> lines;
    for (int n : silos) {
        if (readings != nullptr) {
            // A short range: the readings themselves, so that the first hour of a day shows.
            const auto& points = readings->at(static_cast<std::size_t>(n - 1));
            if (points.empty()) {
                continue;
            }
            std::vector<std::int64_t> spacing;
            for (std::size_t i = 1; i < points.size(); ++i) {
                spacing.push_back(points[i].time - points[i - 1].time);
            }
            // A pause breaks the line when it exceeds three times the median spacing, but at least
            // half an hour. Readings a minute apart give 180, so 1800 holds; readings every 900
            // seconds give 2700.
            std::int64_t gap = 1800;
            if (!spacing.empty()) {
                // nth_element() reorders its input, and spacing is still needed in time order
                // below, so the median comes from a copy.
                std::vector<std::int64_t> sorted = spacing;
                std::nth_element(sorted.begin(),
                                 sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                                 sorted.end());
                gap = std::max<std::int64_t>(gap, 3 * sorted[sorted.size() / 2]);
            }
            QList<QList<QPointF>> segments(1);
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (i > 0 && spacing[i - 1] > gap) {
                    segments.append(QList<QPointF>());
                }
                const qint64 t = offsets.toMSecs(points[i].time);
                segments.back().append(QPointF(static_cast<qreal>(t), points[i].weight));
                take(points[i].weight, t);
            }
            lines.emplace_back(n, std::move(segments));
            continue;
        }
        const auto& hours = summary.silo(n).hours;
        // The search needs the hours sorted by number. The range is half open: fromDay = toDay =
        // 10 gives hours 240 up to but not including 264.
        auto begin = std::lower_bound(hours.begin(), hours.end(), std::int64_t{fromDay} * 24,
                                      [](const HourSummary& h, std::int64_t v) { return h.hour < v; });
        auto end = std::lower_bound(begin, hours.end(), (std::int64_t{toDay} + 1) * 24,
                                    [](const HourSummary& h, std::int64_t v) { return h.hour < v; });
        const auto count = static_cast<std::size_t>(end - begin);
        if (count == 0) {
            continue;
        }
        // Rounded up to keep within the limit: at exactly MaxPointsPerSilo hours the stride is 1,
        // with one hour more it is 2.
        const std::size_t stride = (count + MaxPointsPerSilo - 1) / MaxPointsPerSilo;
        std::vector<const HourSummary*> kept;
        kept.reserve(count / stride + 1);
        // Takes the last hour of each full group. With 10 hours and a stride of 3 that is indices
        // 2, 5 and 8; the check after the loop adds 9, so the line ends at the newest hour in
        // range.
        for (std::size_t i = stride - 1; i < count; i += stride) {
            kept.push_back(&*(begin + static_cast<std::ptrdiff_t>(i)));
        }
        if (kept.empty() || kept.back() != &*(end - 1)) {
            kept.push_back(&*(end - 1));
        }
        // A gap: more than three times the usual spacing, and more than two hours a point.
        std::vector<std::int64_t> spacing;
        for (std::size_t i = 1; i < kept.size(); ++i) {
            spacing.push_back(kept[i]->lastTime - kept[i - 1]->lastTime);
        }
        std::vector<std::size_t> breaks; // a new line starts at kept[i]
        if (!spacing.empty()) {
            std::vector<std::int64_t> sorted = spacing;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                             sorted.end());
            const std::int64_t usual = sorted[sorted.size() / 2];
            const std::int64_t gap =
                std::max<std::int64_t>(3 * usual, 7200 * static_cast<std::int64_t>(stride));
            for (std::size_t i = 0; i < spacing.size(); ++i) {
                if (spacing[i] > gap) {
                    breaks.push_back(i + 1);
                }
            }
            // A line with n breaks has n + 1 segments, so one break less than the limit may stay.
            // The widest gaps win and the line is drawn across the others. The second sort
            // restores time order, which the nextBreak loop depends on: a break out of order would
            // block those after it.
            if (breaks.size() >= MaxSegmentsPerSilo) {
                std::sort(breaks.begin(), breaks.end(), [&](std::size_t a, std::size_t b) {
                    return spacing[a - 1] > spacing[b - 1];
                });
                breaks.resize(MaxSegmentsPerSilo - 1);
                std::sort(breaks.begin(), breaks.end());
            }
        }
        QList<QList<QPointF>> segments(1);
        std::size_t nextBreak = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (nextBreak < breaks.size() && breaks[nextBreak] == i) {
                segments.append(QList<QPointF>());
                ++nextBreak;
            }
            const qint64 t = offsets.toMSecs(kept[i]->lastTime);
            segments.back().append(QPointF(static_cast<qreal>(t), kept[i]->last));
            take(kept[i]->last, t);
            // When hours are left out, the minimum and maximum of the kept ones also widen the
            // weight axis, though the line runs through their last weights.
            if (stride > 1) {
                take(kept[i]->min, t);
                take(kept[i]->max, t);
            }
        }
        lines.emplace_back(n, std::move(segments));
    }
    if (!any) {
        const QDateTime start(QDate::currentDate(), QTime(0, 0));
        time->setRange(start, start.addDays(1));
        weight->setRange(0, 1);
        return;
    }
    bool dashed = false;
    bool dotted = false;
    for (auto& [n, segments] : lines) {
        const QColor colour = SiloColours[n - 1];
        bool firstSegment = true;
        for (auto& points : segments) {
            auto* series = new QLineSeries(&chart);
            series->setName(labels.name(n));
            QPen pen(colour);
            pen.setWidth(2);
            series->setPen(pen);
            series->replace(points);
            // A lone reading is a dot: a line needs two.
            series->setPointsVisible(points.size() < 3);
            // The order counts: attachAxis() and the legend's markers need a series the chart
            // already holds.
            chart.addSeries(series);
            series->attachAxis(time);
            series->attachAxis(weight);
            if (!firstSegment) {
                for (QLegendMarker* marker : chart.legend()->markers(series)) {
                    marker->setVisible(false);
                }
            }
            firstSegment = false;
        }
        const std::pair<const std::string*, Qt::PenStyle> levels[] = {
            {&labels.capacities.at(static_cast<std::size_t>(n - 1)), Qt::DashLine},
            {&labels.lowLevels.at(static_cast<std::size_t>(n - 1)), Qt::DotLine}};
        for (const auto& [text, style] : levels) {
            const auto value = SettingNumber(*text);
            if (!value) {
                continue;
            }
            // In the silo's own colour, so the legend names each silo once; what dashed and
            // dotted mean is told once below.
            auto* series = new QLineSeries(&chart);
            series->setName(labels.name(n) +
                            (style == Qt::DashLine ? QStringLiteral(" capacity")
                                                   : QStringLiteral(" low level")));
            QPen pen(colour);
            pen.setStyle(style);
            pen.setWidth(1);
            series->setPen(pen);
            // Two points make a flat line over the time range of all drawn silos, not just this
            // one's.
            series->append(static_cast<qreal>(first), *value);
            series->append(static_cast<qreal>(last), *value);
            chart.addSeries(series);
            series->attachAxis(time);
            series->attachAxis(weight);
            for (QLegendMarker* marker : chart.legend()->markers(series)) {
                marker->setVisible(false);
            }
            // Makes room for the level on the weight axis; first is already in range, so the time
            // axis does not move. Readings of 200 to 800 with a capacity of 1000 raise high to
            // 1000.
            take(*value, first);
            (style == Qt::DashLine ? dashed : dotted) = true;
        }
    }
    const std::pair<bool, std::pair<Qt::PenStyle, QString>> keys[] = {
        {dashed, {Qt::DashLine, QStringLiteral("Capacity (dashed)")}},
        {dotted, {Qt::DotLine, QStringLiteral("Low level (dotted)")}}};
    for (const auto& [shown, key] : keys) {
        if (!shown) {
            continue;
        }
        // Only its legend entry: no points.
        auto* series = new QLineSeries(&chart);
        series->setName(key.second);
        QPen pen(Qt::darkGray);
        pen.setStyle(key.first);
        pen.setWidth(1);
        series->setPen(pen);
        chart.addSeries(series);
        series->attachAxis(time);
        series->attachAxis(weight);
    }
    // Ticks on round values; a silo never weighs less than nothing, so neither does the axis
    // unless a reading does.
    const double margin = high > low ? (high - low) * 0.05 : 1;
    // With low 10 and high 1010 the margin is 50; 10 - 50 falls below zero, so the axis starts at
    // 0 and ends at 1060 before rounding. Equal values get a margin of 1, which keeps the range
    // from being empty.
    const double bottom = low >= 0 ? std::max(0.0, low - margin) : low - margin;
    weight->setRange(bottom, high + margin);
    weight->applyNiceNumbers();
    // applyNiceNumbers() may round the lower end below zero again, so it is put back afterwards.
    if (low >= 0 && weight->min() < 0) {
        weight->setMin(0);
    }
    // At least a minute wide, as a lone reading has first equal to last.
    time->setRange(QDateTime::fromMSecsSinceEpoch(first),
                   QDateTime::fromMSecsSinceEpoch(std::max(last, first + 60000)));
}

HistoryView::HistoryView(QWidget* parent) : QChartView(parent) {
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    setAccessibleName(QStringLiteral("History chart"));
    setFocusPolicy(Qt::StrongFocus);
}

// Connects the series present at the time of the call, level lines included, which show under
// their own names. When FillChart() deletes a series, its connection goes with it.
void HistoryView::attachHover() {
    for (QAbstractSeries* s : chart()->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        if (line == nullptr) {
            continue;
        }
        connect(line, &QLineSeries::hovered, this, [line](const QPointF& point, bool state) {
            if (!state) {
                QToolTip::hideText();
                return;
            }
            const QDateTime when =
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x()));
            QToolTip::showText(QCursor::pos(),
                               QStringLiteral("%1\n%2\n%3")
                                   .arg(line->name(),
                                        when.toString(QStringLiteral("yyyy-MM-dd hh:mm")),
                                        QString::fromStdString(Figure(point.y())) +
                                            QStringLiteral(" kg")));
        });
    }
}

void HistoryView::mouseDoubleClickEvent(QMouseEvent* event) {
    chart()->zoomReset();
    QChartView::mouseDoubleClickEvent(event);
}

} // namespace granolux::reports
