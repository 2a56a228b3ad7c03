#pragma once
// The silo window (module Granolux_ViewSilos): four silos at a time with their names, weight
// boxes and level gauges, the page switch between silos 1 to 4 and 5 to 8, and the low-level
// check. It also carries the scale link's poll timer and the logging timer.
#include "platform/base/Timer.h"
#include "scale/ScaleLink.h"
#include "gui/silos/GaugeSurface.h"
#include "gui/silos/SiloPicture.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace granolux {

struct ProgramContext;

// True while silo 1 to 8 is on the page shown (the program's page flags).
bool SiloOnShownPage(const ProgramContext& program, int silo);

// The low-level warning for silo n.
std::string LowLevelAlarmText(int silo);
// The warning when alarms re-arm themselves: above rearmLevel (the low level plus the margin
// of marginPercent) the alarm is armed again, no trip to Setup needed.
std::string LowLevelRearmText(int silo, const std::string& rearmLevel, double marginPercent);
// The key of silo n's alarm box: at most one is open per silo.
std::string LowLevelNoticeKey(int silo);

class TSerialPort;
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
    TTimer* tmLogging; // disabled; its tick handler belongs to the weight log
    TTimer* tmScale;   // disabled; its tick handler belongs to the scale link
    QLabel* laSilo1Name;
    QLabel* laSilo2NAme;
    QLabel* laSilo3Name;
    QLabel* laSilo4Name;
    QMenuBar* MainMenu1;
    QMenu* SiloSelection1;
    QAction* Silos1to41;
    QAction* Silos5to81;
    QLineEdit* ebTest; // hidden mirror of the reply buffer
    // The scale's serial port: closed until the first activation, closed when the window is
    // destroyed; its receive handler is cmScaleRxChar.
    TSerialPort* cmScale;

    // The scale link's parts of the activation and the closing; empty until AttachScaleLink
    // sets them to the window's scale link (tests may put others in):
    // - startSequence: the last step of every activation (FormActivate), after the display
    //   steps: set the line up, dial if configured, start tmScale/tmLogging, flag the first
    //   enabled silo.
    // - stopPolling: a step of FormClose, after the page flags are cleared and before
    //   tmLogging is disabled: clear all eight poll flags.
    // Whatever they throw reaches the caller of FormActivate / FormClose (the event handlers
    // show it in the exception box).
    std::function<void()> startSequence;
    std::function<void()> stopPolling;
    // The weight log's tick handler, run by tmLoggingTimer; empty until the log is attached.
    std::function<void()> loggingTick;
    // "Keep monitoring while the silo window is closed": when it says so, FormClose only
    // clears the display and hides the window; polling and logging go on.
    std::function<bool()> keepMonitoring;
    // How many times FormActivate has run.
    int activationCount() const { return activations_; }
    // Told of each alarm that fires (silo, weight box text) before its box is shown, so the
    // alarm list, notification and command do not wait for the operator.
    std::function<void(int silo, const std::string& weight)> onAlarm;

    // The scale link (its state: ConnectionState, PollFlags, RetryCount, ReplyBuffer).
    // The main window's activation calls Initscale, then ConnectScale; the Setup screen calls
    // Initscale after saving.
    void Initscale();
    void ConnectScale();
    void tmScaleTimer();
    void tmLoggingTimer();
    void cmScaleRxChar(QObject* Sender, std::int32_t Count);
    ScaleLink& scaleLink() { return *scaleLink_; }
    // Makes activation run the scale link's start sequence and closing stop its polling. The
    // program calls it once, right after creating the window; without it the window only
    // displays (as its own tests want it).
    void AttachScaleLink();
    // How long the dialling dialog waits for the modem (tests shorten it).
    std::int64_t dialTimeoutMs = 40000;

    // Event handlers. FormActivate runs on every activation of the window, FormClose when it
    // is closed (the window is then hidden, not destroyed); both are public so that callers
    // and tests can run them directly.
    void FormCreate();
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
    // Conversion failures reach the caller, with nothing changed.
    void CheckLevel(int silo);
    // The same check against a weight the scale gave, whatever box shows it.
    void CheckLevel(int silo, double weight);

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
    friend class SiloScaleView;
    void createComponents(QWidget* client);
    void showNames(int firstSilo);
    // Silos 1 to 4 or 5 to 8: page flags, names, caption, cleared boxes and gauges.
    void showPage(int firstSilo);
    void weightBoxChange(int position);
    void fitOuterSize();
    // `shown`: the weight as the alarm's listeners are told it.
    void CheckLevel(int silo, double weight, const std::string& shown);

    ProgramContext& program_;
    TGaugeSurface* gauges_ = nullptr;
    std::unique_ptr<ScaleLine> scaleLine_;
    std::unique_ptr<SiloScaleView> scaleView_;
    std::unique_ptr<ScaleLink> scaleLink_;
    QSize appliedFrameMargins_;
    bool sized_ = false;
    int activations_ = 0;
    // While a silo's alarm box is open: when it was raised first and how often since.
    struct AlarmBox {
        QDateTime first;
        QDateTime last;
        int times = 0;
    };
    std::array<AlarmBox, 8> alarmBoxes_{};
};

} // namespace granolux
