/*
 * Shows four silos at a time as weight boxes and gauges, and ties the window's life to the
 * attached monitor. Activation turns to silos 1 to 4, clears the display and then runs
 * startSequence; closing clears it, lowers both page flags and runs stopPolling unless
 * keepMonitoring objects. The page flags live in ProgramContext and decide whether ShowLevel may
 * touch a gauge. Text set in a box passes through its change handler to ShowLevel. Alarms arrive
 * queued from the monitor or directly from CheckLevel, and both end in showAlarmBox.
 */
#include "gui/silos/ViewSilos.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/base/Activation.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/Exception.h"
#include "platform/base/FormFont.h"
#include "monitor/SiteMonitor.h"
#include "gui/silos/GaugeGeometry.h"
#include "gui/silos/SiloScaleView.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QTimer>
#include <QWindow>

namespace granolux {

namespace {

// Outer bounds of the window, frame included.
constexpr int OuterLeft = -6;
constexpr int OuterTop = -3;
constexpr int OuterWidth = 669;
constexpr int OuterHeight = 497;

// The forms' faces at a height in pixels.
QFont sansSerif(int pixels) {
    QFont font;
    font.setFamilies(FormFontFamilies());
    // Lets Qt choose some sans serif face when none of the listed families is installed.
    font.setStyleHint(QFont::SansSerif);
    // Pixels rather than points, because the controls have fixed pixel bounds: text sized in
    // points would grow with the screen's resolution and be cut off.
    font.setPixelSize(pixels);
    return font;
}

void whiteBackground(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    // A child widget normally lets its parent show through; without this the palette colour would
    // not be painted behind a name label.
    widget->setAutoFillBackground(true);
}

QLabel* makeNameLabel(QWidget* client, const char* name, QRect bounds) {
    auto* label = new QLabel(client);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(bounds);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Names come from the settings, so one containing something like <b> has to appear as typed
    // instead of being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(sansSerif(13));
    whiteBackground(label);
    return label;
}

QLineEdit* weightEdit(QWidget* client, const char* name, QRect bounds) {
    auto* edit = new QLineEdit(client);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(bounds);
    edit->setFont(sansSerif(19));
    return edit;
}

TImage* picture(QWidget* client, const char* name, QRect bounds) {
    auto* image = new TImage(SiloPicture(), client);
    image->setObjectName(QString::fromLatin1(name));
    image->setGeometry(bounds);
    return image;
}

std::string boxText(const QLineEdit* box) {
    return box->text().toLocal8Bit().toStdString();
}

} // namespace

// With both flags down, as FormClose leaves them, this is false for every silo. Silo 6 needs
// ShowingSilos5to8; a number outside 1 to 8 is on no page.
bool SiloOnShownPage(const ProgramContext& program, int silo) {
    return (program.ShowingSilos5to8 && silo >= 5 && silo <= 8) ||
           (program.ShowingSilos1to4 && silo >= 1 && silo <= 4);
}

// QString::number drops trailing zeros, so a margin of 5.0 reads "5 %" and 2.5 reads "2.5 %",
// where std::to_string would give "2.500000".
std::string LowLevelRearmText(int silo, const std::string& rearmLevel, double marginPercent) {
    return "            SILO " + std::to_string(silo) +
           " LOW LEVEL\n\r\n\rThe alarm re-arms itself once the weight rises above " +
           rearmLevel + "\n\r(the low level plus " +
           QString::number(marginPercent).toStdString() + " %).";
}

// Silo 3 gives "low-level-3". showAlarmBox uses the same key to ask whether a box is open and to
// raise it, so the two must not be built differently.
std::string LowLevelNoticeKey(int silo) {
    return "low-level-" + std::to_string(silo);
}

TfmViewSilos::TfmViewSilos(ProgramContext& program, QWidget* parent)
    : QMainWindow(parent), program_(program) {
    setObjectName(QStringLiteral("fmViewSilos"));
    // A secondary window: closing hides it and never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(sansSerif(11));
    whiteBackground(this);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Inside the window, so the client area is always below it.
    MainMenu1->setNativeMenuBar(false);
    setMenuBar(MainMenu1);
    SiloSelection1 = MainMenu1->addMenu(QStringLiteral("&Silo Selection"));
    SiloSelection1->setObjectName(QStringLiteral("SiloSelection1"));
    Silos1to41 = SiloSelection1->addAction(QStringLiteral("Silos &1 to 4"));
    Silos1to41->setObjectName(QStringLiteral("Silos1to41"));
    Silos5to81 = SiloSelection1->addAction(QStringLiteral("Silos &5 to 8"));
    Silos5to81->setObjectName(QStringLiteral("Silos5to81"));
    // The menu slots run through guarded because an exception must not escape from a slot into
    // Qt's event loop.
    connect(Silos1to41, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { Silos1to41Click(); }); });
    connect(Silos5to81, &QAction::triggered, this,
            [this] { guarded(program_.Errors, [this] { Silos5to81Click(); }); });

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    whiteBackground(client);
    setCentralWidget(client);
    createComponents(client);

    scaleView_ = std::make_unique<SiloScaleView>(*this);

    // A first fit before the window is shown, when the frame is usually not known yet; event()
    // repeats it on show and on activation.
    fitOuterSize();
}

// The monitor may outlive the window and would be left with pointers into scaleView_, which goes
// with the members. If the monitor went first, the QPointer is already null and nothing is called.
TfmViewSilos::~TfmViewSilos() {
    if (monitor_) {
        monitor_->setDisplay(nullptr);
        monitor_->setDialSeam(nullptr);
    }
}

// Meant to run once per window: a second call would add a second alarmRaised connection, and a
// single alarm would then count twice in its box.
void TfmViewSilos::attach(SiteMonitor& monitor) {
    monitor_ = &monitor;
    monitor.setDisplay(scaleView_.get());
    monitor.setDialSeam(scaleView_.get());
    // The pointer is tested at each call, not only here, since the monitor can be destroyed while
    // the window still holds this function.
    startSequence = [this] {
        if (monitor_) {
            monitor_->start();
        }
    };
    stopPolling = [this] {
        if (monitor_) {
            monitor_->stop();
        }
    };
    // The box of the original, from the event loop: the monitor, its alarm list and command
    // never wait for the operator.
    connect(&monitor, &SiteMonitor::alarmRaised, this,
            [this](const AlarmEntry& entry) { showAlarmBox(entry.silo, entry.weight); },
            Qt::QueuedConnection);
}

void TfmViewSilos::createComponents(QWidget* client) {
    // Created in painting order: later ones cover earlier ones.
    Label1 = new QLabel(QStringLiteral("Capacity:"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(200, 325, 44, 13);

    Image1 = picture(client, "Image1", QRect(-4, 6, 180, 391));
    Image2 = picture(client, "Image2", QRect(310, 6, 169, 394));
    Image3 = picture(client, "Image3", QRect(153, 6, 164, 394));
    Image4 = picture(client, "Image4", QRect(467, 6, 162, 389));

    laSilo1Name = makeNameLabel(client, "laSilo1Name", QRect(32, 2, 109, 16));
    laSilo2NAme = makeNameLabel(client, "laSilo2NAme", QRect(181, 2, 121, 16));
    laSilo3Name = makeNameLabel(client, "laSilo3Name", QRect(340, 2, 116, 16));
    laSilo4Name = makeNameLabel(client, "laSilo4Name", QRect(493, 2, 124, 16));

    // The bars are drawn over the pictures and labels, under the boxes.
    gauges_ = new TGaugeSurface(client);
    gauges_->setObjectName(QStringLiteral("gauges"));

    EBWeight1 = weightEdit(client, "EBWeight1", QRect(47, 395, 74, 32));
    EBWeight2 = weightEdit(client, "EBWeight2", QRect(207, 394, 74, 32));
    EBWeight3 = weightEdit(client, "EBWeight3", QRect(363, 395, 74, 32));
    EBWeight4 = weightEdit(client, "EBWeight4", QRect(520, 396, 73, 32));
    // The chain is set pair by pair, so Tab walks the boxes from left to right; both boxes of a
    // pair must already exist.
    setTabOrder(EBWeight1, EBWeight2);
    setTabOrder(EBWeight2, EBWeight3);
    setTabOrder(EBWeight3, EBWeight4);
    // A failure in a change handler is reported here, so setText never throws at its caller.
    connect(EBWeight1, &QLineEdit::textChanged, this,
            [this] { guarded(program_.Errors, [this] { EBWeight1Change(); }); });
    connect(EBWeight2, &QLineEdit::textChanged, this,
            [this] { guarded(program_.Errors, [this] { EBWeight2Change(); }); });
    connect(EBWeight3, &QLineEdit::textChanged, this,
            [this] { guarded(program_.Errors, [this] { EBWeight3Change(); }); });
    connect(EBWeight4, &QLineEdit::textChanged, this,
            [this] { guarded(program_.Errors, [this] { EBWeight4Change(); }); });

    ebTest = new QLineEdit(client);
    ebTest->setObjectName(QStringLiteral("ebTest"));
    ebTest->setGeometry(22, 469, 746, 32);
    ebTest->setFocusPolicy(Qt::NoFocus);
    ebTest->hide();
}

// The constants are outer sizes, so the frame is subtracted: margins of 4 by 34 pixels leave 669 -
// 4 = 665 by 497 - 34 = 463 for the window inside it, menu bar included.
void TfmViewSilos::fitOuterSize() {
    // The outer size includes the frame, which is known only once the window manager has
    // framed the window: adjust whenever the frame's size is new.
    const QSize margins = frameGeometry().size() - geometry().size();
    // Unchanged margins mean the fit has been done. Without this return, each activation would
    // undo a move or resize made by the operator.
    if (sized_ && margins == appliedFrameMargins_) {
        return;
    }
    sized_ = true;
    appliedFrameMargins_ = margins;
    resize(OuterWidth - margins.width(), OuterHeight - margins.height());
    // The frame's top-left corner. Through the window handle, since a plain move would be
    // taken as the client's position by some platforms and pushed back on screen.
    if (QWindow* handle = windowHandle()) {
        handle->setFramePosition(QPoint(OuterLeft, OuterTop));
    } else {
        move(OuterLeft, OuterTop);
    }
}

// Position 1 to 4, from left to right, not a silo number. Anything else makes at() throw
// std::out_of_range; position 0 does so too, as -1 wraps to a huge index.
QLineEdit* TfmViewSilos::weightBox(int position) const {
    const std::array<QLineEdit*, 4> boxes{EBWeight1, EBWeight2, EBWeight3, EBWeight4};
    return boxes.at(static_cast<std::size_t>(position - 1));
}

QLabel* TfmViewSilos::nameLabel(int position) const {
    const std::array<QLabel*, 4> labels{laSilo1Name, laSilo2NAme, laSilo3Name, laSilo4Name};
    return labels.at(static_cast<std::size_t>(position - 1));
}

TfmDialingStatus* TfmViewSilos::dialingStatus() const {
    return scaleView_->dialingStatus();
}

bool TfmViewSilos::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::WindowActivate:
        // The frame may have become known since the window was shown, so the fit is tried again.
        fitOuterSize();
        // A return from another application neither reconnects nor turns the page.
        if (!ActivatedFromOutside(this)) {
            guarded(program_.Errors, [this] { FormActivate(); });
        }
        break;
    case QEvent::Show:
        // The frame is placed only after the show has been handled.
        QTimer::singleShot(0, this, [this] { fitOuterSize(); });
        break;
    default:
        break;
    }
    // The base class still gets every event, including those acted on above; QMainWindow needs
    // them for its own showing and activation.
    return QMainWindow::event(e);
}

void TfmViewSilos::closeEvent(QCloseEvent* e) {
    // Guarded so that a failure while stopping is reported and the close still goes on to accept.
    guarded(program_.Errors, [this] { FormClose(); });
    e->accept(); // hidden, not destroyed
}

// Maps positions to silos: with firstSilo 5, position 3 takes the name of silo 5 + 3 - 1 = 7.
void TfmViewSilos::showNames(int firstSilo) {
    for (int position = 1; position <= 4; ++position) {
        nameLabel(position)->setText(
            QString::fromLocal8Bit(program_.AppSettings.Silo(firstSilo + position - 1).Name));
    }
}

// firstSilo has to be 1 or 5; any other value would lower both flags, and no gauge would be drawn.
// Clearing belongs to the switch, or the old page's weights would stand under the new names.
void TfmViewSilos::showPage(int firstSilo) {
    program_.ShowingSilos1to4 = firstSilo == 1;
    program_.ShowingSilos5to8 = firstSilo == 5;
    showNames(firstSilo);
    setWindowTitle(firstSilo == 1 ? QStringLiteral("SILOS 1 to 4")
                                  : QStringLiteral("SILOS 5 to 8"));
    ClearSilos();
}

// The page is set and cleared before startSequence, so whatever that shows lands on an empty page
// of silos 1 to 4. If it throws, the display is already in order and the activation counted.
void TfmViewSilos::FormActivate() {
    ++activations_;
    showPage(1);
    if (startSequence) {
        startSequence();
    }
}

void TfmViewSilos::Silos1to41Click() {
    showPage(1);
}

void TfmViewSilos::Silos5to81Click() {
    showPage(5);
}

void TfmViewSilos::ClearSilos() {
    for (int position = 1; position <= 4; ++position) {
        weightBox(position)->setText(QString());
    }
    // Emptying a box does not reach its gauge, because the change handler returns on empty text,
    // so the gauges are cleared separately.
    for (int position = 1; position <= 4; ++position) {
        gauges_->clearLevel(position);
    }
}

void TfmViewSilos::FormClose() {
    ClearSilos();
    // From here SiloOnShownPage is false for every silo, which keeps ShowLevel from drawing on the
    // closed window if weights go on arriving.
    program_.ShowingSilos1to4 = false;
    program_.ShowingSilos5to8 = false;
    // Tested for presence first: calling an empty std::function throws.
    if (keepMonitoring && keepMonitoring()) {
        return; // the weights still reach the log; no box or gauge shows them meanwhile
    }
    if (stopPolling) {
        stopPolling();
    }
}

// The capacity is converted before the page is looked at, so a bad setting is raised even for a
// silo that is not on show.
void TfmViewSilos::ShowLevel(int silo, double weight) {
    const std::string& capacityText = program_.AppSettings.Silo(silo).Capacity;
    std::int64_t percentage = 0;
    // Only Exception and its descendants are reworded below; any other type passes through as it
    // is.
    try {
        percentage = LevelPercentage(weight, StrToFloat(capacityText));
    } catch (const Exception& e) {
        // A gauge that cannot be drawn shows nothing rather than an old level, and the box
        // says which setting to mend.
        if (SiloOnShownPage(program_, silo)) {
            gauges_->clearLevel(SiloPosition(silo));
        }
        std::string cause = e.what();
        // The cause is placed inside a sentence that adds its own full stop, so one at its end
        // would be doubled.
        if (!cause.empty() && cause.back() == '.') {
            cause.pop_back();
        }
        throw Exception("The gauge of silo " + std::to_string(silo) +
                        " cannot be drawn from its Capacity '" + capacityText + "': " + cause +
                        ". Correct Capacity in Setup");
    }
    if (!SiloOnShownPage(program_, silo)) {
        return;
    }
    // Decided on the weight and not on the whole-number percentage: a small positive weight still
    // goes to drawLevel, even if its percentage comes out as 0.
    if (weight <= 0) {
        gauges_->clearLevel(SiloPosition(silo)); // empty, or less than empty
        return;
    }
    gauges_->drawLevel(SiloPosition(silo), FillLine(percentage));
}

void TfmViewSilos::weightBoxChange(int position) {
    const std::string text = boxText(weightBox(position));
    // ClearSilos empties the boxes with setText, which ends up here; an empty box holds no number
    // to convert.
    if (text.empty()) {
        return;
    }
    // The position is passed as the silo, whatever page is shown.
    ShowLevel(position, StrToFloat(text));
}

// These four handlers let a conversion or capacity error out. The box connections catch it with
// guarded; a direct caller has to deal with it.
void TfmViewSilos::EBWeight1Change() {
    weightBoxChange(1);
}
void TfmViewSilos::EBWeight2Change() {
    weightBoxChange(2);
}
void TfmViewSilos::EBWeight3Change() {
    weightBoxChange(3);
}
void TfmViewSilos::EBWeight4Change() {
    weightBoxChange(4);
}

// Silos 2 and 6 share a box, so the silo should be on the shown page, or another silo's weight is
// judged. An error from converting the text leaves before onAlarm and the box.
void TfmViewSilos::CheckLevel(int silo) {
    // Read once, so the check, onAlarm and the alarm box all speak of the same weight.
    const std::string shown = boxText(weightBox(SiloPosition(silo)));
    if (LowLevelReached(program_.AppSettings.Silo(silo), StrToFloat(shown))) {
        if (onAlarm) {
            onAlarm(silo, shown);
        }
        showAlarmBox(silo, shown);
    }
}

void TfmViewSilos::showAlarmBox(int silo, const std::string& weight) {
    DialogRequest request;
    request.kind = DialogKind::Error;
    request.caption = "Error";
    request.text = LowLevelAlarmText(silo);
    double low = 0;
    // If re-arming is off or LowLevel is not a number, the plain alarm text set above stays.
    if (program_.Options.AlarmRearm &&
        TryStrToFloat(program_.AppSettings.Silo(silo).LowLevel, low, LocaleDecimalSeparator())) {
        const double margin = program_.Options.AlarmRearmMarginPercent;
        request.text = LowLevelRearmText(silo, FormatFloat0(RearmLevel(low, margin)), margin);
    }
    const std::string key = LowLevelNoticeKey(silo);
    // One entry per silo, silo 1 at index 0; a number outside 1 to 8 throws std::out_of_range.
    AlarmBox& box = alarmBoxes_.at(static_cast<std::size_t>(silo - 1));
    const QDateTime now = program_.Clock();
    // Has to be asked before notice() below, which opens the box; afterwards a first alarm would
    // look like a repeat.
    if (!program_.Dialogs.noticeOpen(key)) {
        // No open box means a new series, so an earlier count is dropped. It starts at 0 because
        // the next step counts this alarm.
        box = AlarmBox{now, now, 0};
    }
    ++box.times;
    box.last = now;
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    request.when = "Raised at " + box.first.toString(format).toStdString();
    // Alarms at 08:00 and 08:10 with the box still open give "Raised at" the first time, "again
    // at" the second and "(2 times in all)". Had the box been closed between them, the second
    // would read as a first alarm.
    if (box.times > 1) {
        request.when += "; again at " + box.last.toString(format).toStdString() + " (" +
                        std::to_string(box.times) + " times in all)";
    }
    request.when += "; weight " + weight + ".";
    // The request is rebuilt for each alarm, so under the same key it carries the latest weight
    // along with the time of the first alarm.
    program_.Dialogs.notice(key, request);
}

} // namespace granolux
