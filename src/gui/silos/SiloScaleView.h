#pragma once
// The silo window as the scale link sees it: weight boxes, page flags, gauges, the low-level
// check, ebTest, the two timers and the dialling dialog.
#include "gui/scale/DialingStatus.h"
#include "scale/ScaleLink.h"

#include <QPointer>

namespace granolux {

class TfmViewSilos;

class SiloScaleView final : public ScaleView {
public:
    explicit SiloScaleView(TfmViewSilos& window) : window_(window) {}

    bool ShowingSilos1to4() const override;
    bool ShowingSilos5to8() const override;
    // The box's change handler runs here, not through the box's signal, so that what it
    // throws reaches the reply parser (which reports it without a box per reply).
    void setWeightText(int position, const std::string& text) override;
    std::string weightText(int position) const override;
    void ShowLevel(int silo, double weight) override;
    void CheckLevel(int silo, double weight) override;
    void showReadingStale(int position, bool stale, const std::string& lastReading) override;
    void setTestText(const std::string& text) override;
    TTimer& tmScale() override;
    TTimer& tmLogging() override;
    void ShowDialingStatus() override;
    void setDialingStatusText(const std::string& text) override;
    void repaintDialingStatus() override;
    void closeDialingStatus() override;
    // As the tool tip of the client area.
    void showLinkStatus(const std::string& text) override;

    // The dialling dialog while it is on screen.
    TfmDialingStatus* dialingStatus() const { return dialingStatus_.data(); }

private:
    TfmViewSilos& window_;
    QPointer<TfmDialingStatus> dialingStatus_;
};

} // namespace granolux
