// The Setup screen's controls at their design positions (left, top, width, height, relative to
// the parent box) for a 640-pixel-wide screen; ScaleSetupToScreen scales them afterwards.
#include "gui/setup/Setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

namespace granolux {
namespace {

// These heights, like the positions passed below, are design pixels at 1/1. Nothing in this file
// may multiply by a screen factor, or the later scaling would apply twice.
constexpr int ButtonHeight = 17; // check boxes and radio buttons
constexpr int LabelHeight = 13;

// Every control here except the labels is made through this helper. The Qt parent owns the new
// widget and deletes it, so the pointers kept in members are only references. The coordinates
// count from the parent's corner, so moving a group box carries its contents along.
template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(left, top, width, height);
    return w;
}

// The box gets its geometry before any child exists, which radio() relies on when it reads the
// width.
QGroupBox* group(QWidget* parent, const char* name, const char* title, int left, int top, int width,
                 int height) {
    auto* box = place<QGroupBox>(parent, name, left, top, width, height);
    box->setTitle(title);
    return box;
}

// No width is passed in: it comes from the text in the font in force at this moment, so a changed
// caption needs no new number. Only the height is fixed.
QLabel* label(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(left, top, l->sizeHint().width(), LabelHeight);
    return l;
}

// Radio buttons of one box exclude each other (they share the box as parent).
QRadioButton* radio(QGroupBox* box, const char* name, const char* text, int left, int top) {
    // The button fills the box from its left edge to 4 pixels before the right one. In the
    // 62-pixel port box at left 7 that gives 62 - 7 - 4 = 51 pixels, in the 70-pixel baud box 59.
    // A box without its geometry set would give a wrong width here.
    auto* b = place<QRadioButton>(box, name, left, top, box->width() - left - 4, ButtonHeight);
    b->setText(text);
    return b;
}

// Takes its width from the caller, unlike radio(), because other controls stand to its right in
// the same row.
QCheckBox* check(QWidget* parent, const char* name, const char* text, int left, int top,
                 int width) {
    auto* b = place<QCheckBox>(parent, name, left, top, width, ButtonHeight);
    b->setText(text);
    return b;
}

// Texts of any length: nothing the settings hold is cut off on display and saved shorter.
QLineEdit* edit(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* e = place<QLineEdit>(parent, name, left, top, width, height);
    // QLineEdit would otherwise cut a text at 32767 characters.
    e->setMaxLength(std::numeric_limits<int>::max());
    return e;
}

// The silo boxes: top, the box and its number, its labels "ID", "Capacity", "Low Level", "Name"
// with their numbers, then its controls.
using T = TfmSetup;
// clang-format off
const std::array<T::SiloBoxMembers, 8> SiloBoxes{{
    {0, &T::GroupBox5, 5, {&T::Label2, &T::Label3, &T::Label12, &T::Label16},
     {2, 3, 12, 16}, &T::ckSilo1Enabled, &T::ckSilo1Alarmenabled,
     &T::ebSilo1LowLevel, &T::ebSilo1ID, &T::ebSilo1Capacity, &T::ebSilo1Name},
    {56, &T::GroupBox6, 6, {&T::Label4, &T::Label5, &T::Label6, &T::Label7},
     {4, 5, 6, 7}, &T::ckSilo2Enabled, &T::ckSilo2AlarmEnabled,
     &T::ebSilo2LowLevel, &T::ebSilo2ID, &T::ebSilo2Capacity, &T::ebSilo2Name},
    {111, &T::GroupBox7, 7, {&T::Label8, &T::Label9, &T::Label13, &T::Label14},
     {8, 9, 13, 14}, &T::ckSilo3Enabled, &T::ckSilo3AlarmEnabled,
     &T::ebSilo3LowLevel, &T::ebSilo3ID, &T::ebSilo3Capacity, &T::ebSilo3Name},
    {167, &T::GroupBox8, 8, {&T::Label15, &T::Label17, &T::Label18, &T::Label19},
     {15, 17, 18, 19}, &T::ckSilo4Enabled, &T::ckSilo4AlarmEnabled,
     &T::ebSilo4LowLevel, &T::ebSilo4ID, &T::ebSilo4Capacity, &T::ebSilo4Name},
    {223, &T::GroupBox12, 12, {&T::Label20, &T::Label21, &T::Label22, &T::Label23},
     {20, 21, 22, 23}, &T::ckSilo5Enabled, &T::ckSilo5AlarmEnabled,
     &T::ebSilo5LowLevel, &T::ebSilo5ID, &T::ebSilo5Capacity, &T::ebSilo5Name},
    {279, &T::GroupBox13, 13, {&T::Label24, &T::Label25, &T::Label26, &T::Label27},
     {24, 25, 26, 27}, &T::ckSilo6Enabled, &T::ckSilo6AlarmEnabled,
     &T::ebSilo6LowLevel, &T::ebSilo6ID, &T::ebSilo6Capacity, &T::ebSilo6Name},
    {335, &T::GroupBox14, 14, {&T::Label28, &T::Label29, &T::Label30, &T::Label31},
     {28, 29, 30, 31}, &T::ckSilo7Enabled, &T::ckSilo7AlarmEnabled,
     &T::ebSilo7LowLevel, &T::ebSilo7ID, &T::ebSilo7Capacity, &T::ebSilo7Name},
    {390, &T::GroupBox15, 15, {&T::Label32, &T::Label33, &T::Label34, &T::Label35},
     {32, 33, 34, 35}, &T::ckSilo8Enabled, &T::ckSilo8AlarmEnabled,
     &T::ebSilo8LowLevel, &T::ebSilo8ID, &T::ebSilo8Capacity, &T::ebSilo8Name},
}};
// clang-format on

} // namespace

// Builds each parent before its children, since a child needs the parent's pointer and, for radio
// buttons, its width. The left column holds the scale, dial-in and logging boxes and the Save
// button; the silo boxes fill the right column from x = 248. Each button list is in the order of
// the matching value array in SetupEntries.h, so an index means the same in both; keep the two in
// step when adding a button.
void TfmSetup::CreateControls() {
    GroupBox1 = group(this, "GroupBox1", "Scale Setup", 9, 4, 235, 212);
    Label1 = label(GroupBox1, "Label1", "Make/Model", 12, 24);
    cbScaleMakeModel = place<QComboBox>(GroupBox1, "cbScaleMakeModel", 82, 19, 145, 21);
    // Has to come first: it creates the line edit, without which lineEdit() below returns null and
    // a completer cannot be set or removed.
    cbScaleMakeModel->setEditable(true);
    // Typed text is the value itself: not completed from the list, not added to it.
    cbScaleMakeModel->setInsertPolicy(QComboBox::NoInsert);
    cbScaleMakeModel->setCompleter(nullptr);
    cbScaleMakeModel->lineEdit()->setMaxLength(std::numeric_limits<int>::max());

    // Positions from here to the data bits box count from the corner of GroupBox1, not of the
    // form.
    GroupBox10 = group(GroupBox1, "GroupBox10", "Serial Port", 8, 60, 62, 93);
    rbCom1 = radio(GroupBox10, "rbCom1", "1", 7, 15);
    rbCom2 = radio(GroupBox10, "rbCom2", "2", 7, 34);
    rbCom3 = radio(GroupBox10, "rbCom3", "3", 7, 52);
    rbCom4 = radio(GroupBox10, "rbCom4", "4", 7, 70);
    portButtons_ = {rbCom1, rbCom2, rbCom3, rbCom4};

    GroupBox2 = group(GroupBox1, "GroupBox2", "Baud Rate", 81, 59, 70, 114);
    rbBr1200 = radio(GroupBox2, "rbBr1200", "1200", 7, 16);
    rbBr2400 = radio(GroupBox2, "rbBr2400", "2400", 7, 34);
    rbBr4800 = radio(GroupBox2, "rbBr4800", "4800", 7, 52);
    rbBr9600 = radio(GroupBox2, "rbBr9600", "9600", 7, 71);
    rbBr19200 = radio(GroupBox2, "rbBr19200", "19200", 7, 89);
    baudRateButtons_ = {rbBr1200, rbBr2400, rbBr4800, rbBr9600, rbBr19200};

    GroupBox3 = group(GroupBox1, "GroupBox3", "Parity", 162, 58, 62, 78);
    rbParityNone = radio(GroupBox3, "rbParityNone", "None", 7, 15);
    rbParityEven = radio(GroupBox3, "rbParityEven", "Even", 7, 34);
    rbParityOdd = radio(GroupBox3, "rbParityOdd", "Odd", 7, 52);
    // The captions are not the stored values: "None" on screen stands beside "NONE" in
    // SetupParityValues. Position in the list is what relates them.
    parityButtons_ = {rbParityNone, rbParityEven, rbParityOdd};

    GroupBox4 = group(GroupBox1, "GroupBox4", "Data Bits", 161, 143, 62, 56);
    rb8DataBits = radio(GroupBox4, "rb8DataBits", "8 Bits", 6, 16);
    rb7DataBits = radio(GroupBox4, "rb7DataBits", "7 Bits", 6, 34);
    // The 8-bit button stands above the 7-bit one on screen, but the list starts with 7 because
    // SetupDataBitsValues does. Sorting it by screen position would swap the two values.
    dataBitsButtons_ = {rb7DataBits, rb8DataBits};

    GroupBox11 = group(this, "GroupBox11", "Remote Dial In", 12, 228, 222, 84);
    ckRemoteDialInEnabled = check(GroupBox11, "ckRemoteDialInEnabled", "Enabled", 12, 26, 76);
    Label36 = label(GroupBox11, "Label36", "Phone Number", 92, 15);
    ebRemoteDialInPhoneNumber = edit(GroupBox11, "ebRemoteDialInPhoneNumber", 90, 28, 121, 21);
    Label11 = label(GroupBox11, "Label11", "Scale Update Rate (Sec)", 14, 60);
    ebScaleInterval = edit(GroupBox11, "ebScaleInterval", 140, 56, 47, 21);

    GroupBox9 = group(this, "GroupBox9", "Logging ", 17, 322, 213, 75);
    ckLoggingEnabled = check(GroupBox9, "ckLoggingEnabled", "Logging Enabled", 24, 20, 120);
    Label10 = label(GroupBox9, "Label10", "Logging Interval (Sec)", 27, 45);
    ebLoggingInterval = edit(GroupBox9, "ebLoggingInterval", 142, 41, 47, 21);

    btSave = place<QPushButton>(this, "btSave", 75, 409, 96, 38);
    // The ampersand makes S the button's shortcut key.
    btSave->setText("&Save");
    // Enter in an edit box must not save half-typed settings.
    btSave->setAutoDefault(false);
    btSave->setDefault(false);

    // Index 0 holds silo 1. The returned pointers and the named members that CreateSiloBox fills
    // refer to the same widgets, so either way in reaches the same control.
    for (std::size_t i = 0; i < SiloBoxes.size(); ++i) {
        silos_[i] = CreateSiloBox(static_cast<int>(i) + 1, SiloBoxes[i]);
    }
}

// Builds one silo box from its table row and stores each widget through the row's pointers to
// members, so one routine serves all eight. Silo number and box number differ: silo 5 is titled
// "Silo 5" but its box is named "GroupBox12". The row's pointers and numbers must name the same
// widget, since nothing here compares them.
TfmSetup::SiloControls TfmSetup::CreateSiloBox(int silo, const SiloBoxMembers& row) {
    const QByteArray boxName = "GroupBox" + QByteArray::number(row.boxNumber);
    const QByteArray title = "Silo " + QByteArray::number(silo);
    // All boxes share left, width and height; only the top varies. The last one ends at 390 + 50 =
    // 440, and the right edge is 248 + 371 = 619, inside the 640-pixel design width.
    QGroupBox* box = group(this, boxName.constData(), title.constData(), 248, row.top, 371, 50);
    this->*row.box = box;

    // Puts the silo number between prefix and suffix, so silo 3 gives "ckSilo3Enabled". The result
    // is a temporary: its constData() may be used only within the same full expression, as in the
    // calls below, where the name is copied into the widget before the temporary dies.
    auto named = [silo](const char* prefix, const char* suffix) {
        return (QByteArray(prefix) + QByteArray::number(silo) + suffix);
    };
    // The silo 1 box has always spelt its alarm box with a small e.
    const char* alarmSuffix = silo == 1 ? "Alarmenabled" : "AlarmEnabled";

    SiloControls c;
    // The two check boxes and the low level label share the top row without overlapping: 47 + 90 =
    // 137 ends before 141, and 141 + 104 = 245 is where the label starts.
    c.Enabled = check(box, named("ckSilo", "Enabled").constData(), "Enabled", 47, 9, 90);
    c.AlarmEnabled =
        check(box, named("ckSilo", alarmSuffix).constData(), "Alarm Enabled", 141, 9, 104);

    // A font set on the control itself no longer follows the form's, so scaling treats it
    // separately: 8 pixels become 16 at 2/1.
    QFont small = font();
    small.setPixelSize(8);
    auto smallEdit = [&](const char* suffix, int left, int top, int width, int height) {
        QLineEdit* e = edit(box, named("ebSilo", suffix).constData(), left, top, width, height);
        e->setFont(small);
        return e;
    };
    // Qt's default tab order is the order of creation, so Tab goes from the check boxes to the low
    // level on the same row, then along the lower row. Reordering these lines changes it.
    c.LowLevel = smallEdit("LowLevel", 302, 8, 47, 17);
    c.ID = smallEdit("ID", 23, 29, 29, 16);
    c.Capacity = smallEdit("Capacity", 105, 28, 68, 17);
    c.Name = smallEdit("Name", 224, 28, 131, 18);

    // Texts, positions, label members and label numbers are matched by index, in the order ID,
    // Capacity, Low Level, Name. That is not the order in which the edits are created. For silo 1,
    // index 1 gives Label3, "Capacity", at (59, 31).
    const std::array<const char*, 4> texts{"ID", "Capacity", "Low Level", "Name"};
    const std::array<QPoint, 4> at{QPoint(6, 30), QPoint(59, 31), QPoint(245, 10), QPoint(188, 31)};
    for (std::size_t i = 0; i < 4; ++i) {
        const QByteArray labelName = "Label" + QByteArray::number(row.labelNumbers[i]);
        this->*row.labels[i] = label(box, labelName.constData(), texts[i], at[i].x(), at[i].y());
    }

    this->*row.enabled = c.Enabled;
    this->*row.alarmEnabled = c.AlarmEnabled;
    this->*row.lowLevel = c.LowLevel;
    this->*row.id = c.ID;
    this->*row.capacity = c.Capacity;
    this->*row.name = c.Name;
    return c;
}

} // namespace granolux
