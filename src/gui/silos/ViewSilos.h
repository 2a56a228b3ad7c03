#pragma once
// The silo window (module Granolux_ViewSilos): four silos at a time with their names, weight
// boxes and level gauges, the page switch between silos 1 to 4 and 5 to 8, and the low-level
// check of what a box shows. A view of the site monitor: it shows the monitor's readings and
// its dial, and in the original's way its activation starts and its closing stops monitoring.
#include "gui/silos/GaugeSurface.h"
#include "monitor/SiteMonitor.h"
#include "gui/silos/SiloPicture.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace granolux {

struct ProgramContext;

// True while silo 1 to 8 is on the page shown (the program's page flags).
bool SiloOnShownPage(const ProgramContext& program, int silo);
// The warning when alarms re-arm themselves: above rearmLevel (the low level plus the margin
// of marginPercent) the alarm is armed again, no trip to Setup needed.
std::string LowLevelRearmText(int silo, const std::string& rearmLevel, double marginPercent);
// The key of silo n's alarm box: at most one is open per silo.
std::string LowLevelNoticeKey(int silo);

class SiteMonitor;
class SiloScaleView;
class TfmDialingStatus;

class TfmViewSilos : public QMainWindow {
public:
    // The settings, page flags, boxes and serial devices come from program.
    explicit TfmViewSilos(ProgramContext& program, QWidget* parent = nullptr);
    ~TfmViewSilos() override;

    // Published fields, in declaration order. Coordinates are those of the central widget,
    // the client area below the menu bar.
    QLineEdit* EBWeight1;
    QLabel* Label1;
    QLineEdit* EBWeight2;
    QLineEdit* EBWeight3;
    QLineEdit* EBWeight4;
    TImage* Image1;
    TImage* Image2;
    TImage* Image3;
    TImage* Image4;
    QLabel* laSilo1Name;
    QLabel* laSilo2NAme;
    QLabel* laSilo3Name;
    QLabel* laSilo4Name;
    QMenuBar* MainMenu1;
    QMenu* SiloSelection1;
    QAction* Silos1to41;
    QAction* Silos5to81;
    QLineEdit* ebTest; // hidden mirror of the reply buffer

    // The monitor's parts of the activation and the closing; empty until attach sets them to
    // the monitor's start and stop (tests may put others in):
    // - startSequence: the last step of every activation (FormActivate), after the display
    //   steps: set the line up, dial if configured, start the poll and logging timers, flag
    //   the first enabled silo.
    // - stopPolling: the last step of FormClose, after the page flags are cleared: clear all
    //   eight poll flags and stop the logging timer.
    // Whatever they throw reaches the caller of FormActivate / FormClose (the event handlers
    // show it in the exception box).
    std::function<void()> startSequence;
    std::function<void()> stopPolling;
    // "Keep monitoring while the silo window is closed": when it says so, FormClose only
    // clears the display and hides the window; polling and logging go on.
    std::function<bool()> keepMonitoring;
    // How many times FormActivate has run.
    int activationCount() const { return activations_; }
    // Told of each alarm that the window's own check (CheckLevel of a box) fires (silo,
    // weight box text) before its box is shown.
    std::function<void(int silo, const std::string& weight)> onAlarm;

    // Makes the window a view of monitor: its readings in the boxes and gauges, its dial in
    // the dialling dialog, its low-level alarms in boxes, and activation and closing running
    // its start and stop. The program calls it once, right after creating the window; without
    // it the window only displays (as its own tests want it).
    void attach(SiteMonitor& monitor);
    SiteMonitor* monitor() const { return monitor_.data(); }
    // How long the dialling dialog waits for the modem (tests shorten it).
    std::int64_t dialTimeoutMs = 40000;

    // Event handlers. FormActivate runs on every activation of the window, FormClose when it
    // is closed (the window is then hidden, not destroyed); both are public so that callers
    // and tests can run them directly.
    void FormActivate();
    void FormClose();
    void Silos1to41Click();
    void Silos5to81Click();
    // Empties the four weight boxes and paints the four level windows silver.
    void ClearSilos();

    // The gauge of silo 1 to 8 for weight W, drawn when the silo is on the shown page; empty
    // for W <= 0. A capacity that is not a number, or that gives no percentage (0, or too
    // small for W), raises whatever the page and W, naming the silo and its Capacity, and
    // leaves the gauge empty.
    void ShowLevel(int silo, double weight);

    // Change handlers of the weight boxes: an empty text does nothing; otherwise the text is
    // converted (raising the conversion error) and drawn as silo N. Connected to the boxes so
    // that a failure is shown in the exception box and never reaches whoever set the text.
    void EBWeight1Change();
    void EBWeight2Change();
    void EBWeight3Change();
    void EBWeight4Change();

    // The low-level check of silo 1 to 8: the weight box of its position against its
    // LowLevel; when lower, AlarmEnabled := false in memory and the warning is shown.
    // Conversion failures reach the caller, with nothing changed. (The monitor checks the
    // weights the scale gives itself.)
    void CheckLevel(int silo);

    // Weight box and name label of position 1 to 4.
    QLineEdit* weightBox(int position) const;
    QLabel* nameLabel(int position) const;
    // The dialling dialog while a dial is in progress, else nullptr.
    TfmDialingStatus* dialingStatus() const;
    // The drawing surface of the level bars.
    TGaugeSurface* gaugeSurface() const { return gauges_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Silo n's alarm box with the weight it fell to: opened, or, while it is open, told that
    // the alarm fired again. Never a second box, never a modal loop inside another.
    void showAlarmBox(int silo, const std::string& weight);
    // While a silo's alarm box is open: when it was raised first and how often since.
    struct AlarmBox {
        QDateTime first;
        QDateTime last;
        int times = 0;
    };
    std::array<AlarmBox, 8> alarmBoxes_{};
    friend class SiloScaleView;
    void createComponents(QWidget* client);
    void showNames(int firstSilo);
    // Silos 1 to 4 or 5 to 8: page flags, names, caption, cleared boxes and gauges.
    void showPage(int firstSilo);
    void weightBoxChange(int position);
    void fitOuterSize();

    ProgramContext& program_;
    TGaugeSurface* gauges_ = nullptr;
    std::unique_ptr<SiloScaleView> scaleView_;
    QPointer<SiteMonitor> monitor_;
    QSize appliedFrameMargins_;
    bool sized_ = false;
    int activations_ = 0;
};

} // namespace granolux
