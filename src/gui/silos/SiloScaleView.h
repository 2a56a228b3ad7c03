#pragma once
// The silo window as the site monitor sees it: weight boxes, gauges, staleness, ebTest, the
// link's quiet status, and the dialling dialog.
#include "gui/scale/DialingStatus.h"
#include "monitor/SiteMonitor.h"

#include <QPointer>

namespace granolux {

class TfmViewSilos;

class SiloScaleView final : public SiloDisplay, public DialSeam {
public:
    explicit SiloScaleView(TfmViewSilos& window) : window_(window) {}

    // The text only: the gauge is drawn once, from the weight (showLevel), never from the
    // box's text read back.
    void setWeightText(int position, const std::string& text) override;
    std::string weightText(int position) const override;
    void showLevel(int silo, double weight) override;
    void showReadingStale(int position, bool stale, const std::string& lastReading) override;
    void setTestText(const std::string& text) override;
    // As the tool tip of the client area.
    void showLinkStatus(const std::string& text) override;

    // The dialling dialog: created with the silo window as owner, shown modally and freed
    // when it closes (started returns then).
    void started(ScaleLink& link) override;
    void text(const std::string& text) override;
    void ended() override;

    // The dialling dialog while it is on screen.
    TfmDialingStatus* dialingStatus() const { return dialingStatus_.data(); }

private:
    TfmViewSilos& window_;
    QPointer<TfmDialingStatus> dialingStatus_;
};

} // namespace granolux
