/*
 * Shows the program's settings in a dialog for editing and hands the edited values to SaveSetup.
 * The constructor builds the controls and scales them to the screen; showing or activating the
 * window then copies AppSettings into them through TSetupEntries. The first filling is kept in
 * filled_ as the baseline, and reading the controls back and comparing them with it decides
 * whether closing has to ask. Saving passes the same kind of snapshot to the store, and the dialog
 * closes only when that call returns without raising.
 */
#include "gui/setup/Setup.h"

#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/base/Activation.h"
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/FormFont.h"
#include "platform/base/SystemFacts.h"
#include "gui/setup/SetupScaling.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace granolux {
namespace {

// Counterpart of typed(): both use the local 8-bit encoding, so a stored text that is shown and
// left alone reads back in the encoding it came in.
QString shown(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string typed(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Values and buttons are paired by index, so both arrays must keep the same order. A value that
// matches nothing, such as an empty one, leaves the group's selection as it was.
template <std::size_t N>
void selectMatching(const std::string& value, const std::array<const char*, N>& values,
                    const std::array<QRadioButton*, N>& buttons) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == values[i]) {
            buttons[i]->setChecked(true);
        }
    }
}

template <std::size_t N>
std::string selectedValue(const std::array<const char*, N>& values,
                          const std::array<QRadioButton*, N>& buttons) {
    for (std::size_t i = 0; i < N; ++i) {
        if (buttons[i]->isChecked()) {
            return values[i];
        }
    }
    // No button selected gives an empty string; saveSelection finds no match for it and leaves
    // that setting unwritten.
    return {};
}

// A text longer than its box is shown from its start: "0.200000000000045" must not read as
// "0000045".
void showFromStart(QLineEdit* edit, const std::string& text) {
    edit->setText(shown(text));
    edit->setCursorPosition(0);
}

// Ticks but never clears, so a box the user has ticked survives a later filling even when its
// setting is off.
void tickWhen(bool flag, QCheckBox* box) {
    if (flag) {
        box->setChecked(true);
    }
}

} // namespace

TfmSetup::TfmSetup(ProgramContext& program, std::function<void()> initscale, QWidget* parent,
                   std::optional<int> screenWidth, std::optional<int> screenHeight)
    : QDialog(parent), program_(program), initscale_(std::move(initscale)),
      screenWidth_(screenWidth), screenHeight_(screenHeight) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setObjectName("fmSetup");
    setWindowTitle("Setup");
    QFont font;
    font.setFamilies(FormFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    move(-2, -2);
    resize(648, 488);
    // Must come before the connect, which needs btSave, and before FormCreate, which measures the
    // controls to find the scale.
    CreateControls();
    connect(btSave, &QPushButton::clicked, this,
            [this] { guarded(program_.Errors, [this] { btSaveClick(); }); });
    FormCreate();
    // The frame line runs through the middle of a box's title, as the positions inside the boxes
    // expect.
    setStyleSheet(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 7px; padding: 0px 1px; }");
    setWindowState(windowState() | Qt::WindowMaximized);
}

TfmSetup::~TfmSetup() = default;

void TfmSetup::FormCreate() {
    ScaleSetupToScreen();
}

void TfmSetup::ScaleSetupToScreen() {
    int width = 0;
    int height = 0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screenWidth_) {
        width = *screenWidth_;
        // An injected width without a height leaves 0 here, which also skips the resize at the
        // end.
        height = screenHeight_.value_or(0);
    } else {
        width = program_.Facts.FullScreenWidth();
        if (width <= 0 && screen != nullptr) {
            width = screen->availableGeometry().width();
        }
        if (screen != nullptr) {
            height = screen->availableGeometry().height();
        }
    }
    // The controls' extent with the margin they keep from the left and top edges.
    const QRect controls = childrenRect();
    // QRect::right() is the last pixel inside, hence the + 1; adding left() repeats the left
    // margin on the right. Controls from x = 8 with a width of 600 have right() = 607 and need 607
    // + 1 + 8 = 616.
    const TScaling scaling =
        SetupScalingForScreen(width, height, controls.right() + 1 + controls.left(),
                              controls.bottom() + 1 + controls.top());
    ScaleBy(*this, scaling.M, scaling.D);
    if (height > 0) {
        // Restored from maximized, the window fits the area too.
        resize(std::min(this->width(), width),
               std::min(this->height(), height - SetupTitleBarAllowance));
    }
}

bool TfmSetup::event(QEvent* e) {
    const bool handled = QDialog::event(e);
    // Coming back from another application keeps what is typed but not saved.
    if (e->type() == QEvent::WindowActivate && !ActivatedFromOutside(this)) {
        guarded(program_.Errors, [this] { FormActivate(); });
    }
    return handled;
}

// Filled when shown as well: a window manager that never makes the window active must not
// leave empty controls that a save would write over every setting.
void TfmSetup::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, for instance on restoring a minimized
    // window, and must not refill the controls.
    if (!e->spontaneous()) {
        guarded(program_.Errors, [this] { FormActivate(); });
    }
}

void TfmSetup::FormActivate() {
    ShowEntries(SetupEntriesFromSettings(program_.AppSettings));
    // Later fillings only add ticks to the user's edits: what counts as unchanged is the first.
    if (!filled_) {
        filled_ = ReadControls();
    }
}

// Compares texts, not numbers: an interval changed from 60 to 060 counts as a change. Before the
// first filling there is no baseline and the answer is false, so the window closes without asking.
bool TfmSetup::HasUnsavedChanges() const {
    return filled_ && ReadControls() != *filled_;
}

void TfmSetup::reject() {
    if (!HasUnsavedChanges()) {
        QDialog::reject();
        return;
    }
    DialogRequest question;
    question.kind = DialogKind::Confirmation;
    question.caption = "Setup";
    question.text = "The settings have been changed. Save the changes?";
    question.buttons = {DialogButton::Save, DialogButton::Discard, DialogButton::Cancel};
    switch (program_.Dialogs.show(question)) {
    case DialogButton::Save:
        // No QDialog::reject() follows: btSaveClick closes the window itself through accept().
        // When the save raises, accept() is not reached and the window stays open with the edits
        // in it.
        guarded(program_.Errors, [this] { btSaveClick(); });
        break;
    case DialogButton::Discard:
        QDialog::reject();
        break;
    default:
        break;
    }
}

void TfmSetup::btSaveClick() {
    const TSetupEntries entries = ReadControls();
    const std::string note =
        SaveSetup(entries, program_.AppSettings, program_.RegistryRoot, initscale_);
    // FormActivate sets the baseline only once, so it is moved here to what was just saved;
    // otherwise saved values would still count as changes if this window were shown again.
    filled_ = entries;
    accept();
    if (!note.empty()) {
        ShowErrorMessage(program_.Dialogs, note); // saved all the same: the window closes
    }
}

// Texts and the model are replaced by the entries, while radio buttons are only selected and boxes
// only ticked. Clearing a control for an empty or false entry therefore works for texts alone.
void TfmSetup::ShowEntries(const TSetupEntries& e) {
    cbScaleMakeModel->clear();
    for (const char* model : SetupScaleModels) {
        cbScaleMakeModel->addItem(model);
    }
    // Adding to an empty list selects its first item; the text stays empty unless it matches.
    cbScaleMakeModel->setCurrentIndex(-1);
    cbScaleMakeModel->setEditText(QString());
    if (!e.ScaleMakeModel.empty()) {
        const int listed = cbScaleMakeModel->findText(shown(e.ScaleMakeModel));
        // findText gives -1 for a model not in the list; that index selects nothing, and the text
        // is then put in the edit field by hand. The search is case-sensitive, so a model stored
        // in other casing is shown as free text.
        cbScaleMakeModel->setCurrentIndex(listed);
        if (listed < 0) {
            cbScaleMakeModel->setEditText(shown(e.ScaleMakeModel));
        }
    }

    selectMatching(e.BaudRate, SetupBaudRateValues, baudRateButtons_);
    selectMatching(e.Port, SetupPortValues, portButtons_);
    selectMatching(e.Parity, SetupParityValues, parityButtons_);
    selectMatching(e.DataBits, SetupDataBitsValues, dataBitsButtons_);

    for (int n = 1; n <= 8; ++n) {
        // Silos are numbered from 1 and silos_ from 0: silo 3 uses silos_[2].
        tickWhen(e.Silo(n).Enabled, silos_[n - 1].Enabled);
    }
    tickWhen(e.LoggingEnabled, ckLoggingEnabled);
    tickWhen(e.RemoteDialIn, ckRemoteDialInEnabled);

    showFromStart(ebRemoteDialInPhoneNumber, e.RemoteDialInPhoneNumber);
    for (int n = 1; n <= 8; ++n) {
        showFromStart(silos_[n - 1].ID, e.Silo(n).ID);
    }
    for (int n = 1; n <= 8; ++n) {
        showFromStart(silos_[n - 1].Name, e.Silo(n).Name);
    }
    for (int n = 1; n <= 8; ++n) {
        showFromStart(silos_[n - 1].Capacity, e.Silo(n).Capacity);
    }

    showFromStart(ebLoggingInterval, e.LoggingInterval);
    showFromStart(ebScaleInterval, e.ScaleInterval);

    for (int n = 1; n <= 8; ++n) {
        tickWhen(e.Silo(n).AlarmEnabled, silos_[n - 1].AlarmEnabled);
    }
    for (int n = 1; n <= 8; ++n) {
        showFromStart(silos_[n - 1].LowLevel, e.Silo(n).LowLevel);
    }
}

// Nothing is checked or converted here: intervals stay as typed, and saveValues turns them into
// numbers. This lets the comparison with filled_ run on half-typed input without raising.
TSetupEntries TfmSetup::ReadControls() const {
    TSetupEntries e;
    e.ScaleMakeModel = typed(cbScaleMakeModel->currentText());
    e.Port = selectedValue(SetupPortValues, portButtons_);
    e.BaudRate = selectedValue(SetupBaudRateValues, baudRateButtons_);
    e.Parity = selectedValue(SetupParityValues, parityButtons_);
    e.DataBits = selectedValue(SetupDataBitsValues, dataBitsButtons_);
    e.RemoteDialIn = ckRemoteDialInEnabled->isChecked();
    e.RemoteDialInPhoneNumber = typed(ebRemoteDialInPhoneNumber->text());
    e.ScaleInterval = typed(ebScaleInterval->text());
    e.LoggingEnabled = ckLoggingEnabled->isChecked();
    e.LoggingInterval = typed(ebLoggingInterval->text());
    for (int n = 1; n <= 8; ++n) {
        const SiloControls& c = silos_[n - 1];
        TSetupSiloEntries& s = e.Silo(n);
        s.Enabled = c.Enabled->isChecked();
        s.AlarmEnabled = c.AlarmEnabled->isChecked();
        s.ID = typed(c.ID->text());
        s.Capacity = typed(c.Capacity->text());
        s.LowLevel = typed(c.LowLevel->text());
        s.Name = typed(c.Name->text());
    }
    return e;
}

} // namespace granolux
