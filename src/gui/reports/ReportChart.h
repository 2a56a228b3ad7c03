#pragma once
// The history chart: weight over time for the chosen silos from the hourly summary, a line
// per silo broken where the log has a gap, and the silo's capacity and low level as dashed
// lines when they are numbers.
#include "reports/ReportData.h"

#include <QChart>
#include <QChartView>
#include <QString>

#include <array>
#include <vector>

namespace granolux::reports {

struct SiloLabels {
    std::array<std::string, SiloCount> names;
    std::array<std::string, SiloCount> capacities; // texts of the settings
    std::array<std::string, SiloCount> lowLevels;
    // "Silo n" when the settings give no name.
    QString name(int silo) const;
};

// Points a line of the chart keeps at most; longer ranges take every k-th hour.
constexpr int MaxPointsPerSilo = 9000;
// Lines a silo's history is broken into at most (its longest gaps are kept as gaps).
constexpr int MaxSegmentsPerSilo = 200;

// Milliseconds since the epoch of local wall-clock seconds (daylight saving applied).
qint64 WallToMSecs(std::int64_t wallSeconds);

// The readings of a short range, per silo (ReadingsOfDays).
using SiloReadings = std::array<std::vector<ReadingPoint>, SiloCount>;

// Replaces the chart's series and axes: from the hourly summary, or from the readings
// themselves when they are given (a short range).
void FillChart(QChart& chart, const Summary& summary, const std::vector<int>& silos, int fromDay,
               int toDay, const SiloLabels& labels, const SiloReadings* readings = nullptr);

// Zoom by dragging a rectangle, back to the whole range by a double click; the weight and time
// of a point under the mouse in its tool tip.
class HistoryView : public QChartView {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);
    // Connects hover tool tips to the chart's current series.
    void attachHover();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace granolux::reports
