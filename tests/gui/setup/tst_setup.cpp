// The Setup screen through the real settings store file in a temporary folder.
#include "core/ProgramContext.h"
#include "core/UDF.h"
#include "platform/base/Exception.h"
#include "platform/registry/Registry.h"
#include "gui/setup/Setup.h"
#include "gui/setup/SetupScaling.h"
#include "platform/registry/RegistryTestSupport.h"
#include "support/RecordingFileOps.h"
#include "support/TestProgram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <set>

using namespace granolux;

namespace {

// How the store file spells one value: its kind and its data as written after the "=".
struct StoredValue {
    std::string kind; // "sz", "dword", "binary" or the raw prefix of anything else
    // Kept raw, with quotes or prefix, so a test can compare the exact spelling, such as
    // dword:0000003c or "TRUE" in its quotes.
    std::string data;
};

// Brings two spellings of one type to one name: dword:0000003c and a value starting hex(4): both
// give dword. The order of the checks does not matter, because no prefix tested here is the start
// of another; hex: and hex(1): already differ at the fourth character.
std::string kindOf(const std::string& rest) {
    if (!rest.empty() && rest.front() == '"') {
        return "sz";
    }
    if (rest.rfind("dword:", 0) == 0) {
        return "dword";
    }
    if (rest.rfind("hex:", 0) == 0) {
        return "binary";
    }
    if (rest.rfind("hex(1):", 0) == 0) {
        return "sz";
    }
    if (rest.rfind("hex(4):", 0) == 0) {
        return "dword";
    }
    if (rest.rfind("hex(3):", 0) == 0) {
        return "binary";
    }
    // A type without a name here keeps its own prefix, so hex(7):61,00 gives hex(7). Without a
    // colon find returns npos and the whole text comes back, which then fails a comparison with an
    // expected kind instead of passing unseen.
    return rest.substr(0, rest.find(':'));
}

// The values of [HKEY_CLASSES_ROOT\Granolux] as the file's text holds them, by name as spelt;
// order gets the names in the order of the file.
std::map<std::string, StoredValue> storedValues(const QString& path,
                                                std::vector<std::string>* order = nullptr) {
    // Stays empty when the file cannot be opened, so a missing file and a file without the key
    // look the same to the callers. Tests that need to tell them apart check the file itself.
    std::map<std::string, StoredValue> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return values;
    }
    const QList<QByteArray> rawLines = file.readAll().split('\n');
    std::vector<std::string> lines;
    // Holds the start of a value that goes on in the next line, with its closing backslash already
    // removed.
    std::string pending;
    for (QByteArray line : rawLines) {
        if (line.endsWith('\r')) {
            // The carriage return has to go first; otherwise it would be the last character and
            // the check for a backslash at the end of the line would miss it.
            line.chop(1);
        }
        std::string text = line.toStdString();
        if (!pending.empty()) {
            const auto start = text.find_first_not_of(' ');
            text = pending + (start == std::string::npos ? "" : text.substr(start));
            pending.clear();
        }
        // A line containing =" holds a quoted text, where a backslash belongs to the data. Only
        // the other lines, such as long hex lists, are treated as continued.
        if (!text.empty() && text.back() == '\\' && text.find("=\"") == std::string::npos) {
            text.pop_back();
            pending = text;
            continue;
        }
        lines.push_back(text);
    }
    bool inKey = false;
    for (const std::string& line : lines) {
        if (!line.empty() && line.front() == '[') {
            // The header must match as a whole, so values of other keys, subkeys of Granolux
            // included, are left out. The flag stays as it is until the next header.
            inKey = line == "[HKEY_CLASSES_ROOT\\Granolux]";
            continue;
        }
        if (!inKey || line.size() < 2 || line.front() != '"') {
            continue;
        }
        // The first quote followed by an equals sign ends the name. In
        // "LoggingInterval"=dword:0000003c it is found at position 16, so the name is the 15
        // characters from position 1 and the data starts at position 18.
        const auto close = line.find("\"=");
        if (close == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(1, close - 1);
        const std::string rest = line.substr(close + 2);
        // A name that occurs twice keeps its last data in the map but is added to order twice, so
        // a comparison of the order also reveals duplicates.
        values[name] = StoredValue{kindOf(rest), rest};
        if (order != nullptr) {
            order->push_back(name);
        }
    }
    return values;
}

// Builds value names and parts of control names alike: silo(3, "Name") gives Silo3Name.
std::string silo(int n, const char* suffix) {
    return "Silo" + std::to_string(n) + suffix;
}

// The values a save always writes, with their kinds.
std::map<std::string, std::string> alwaysWritten() {
    // Six general values plus six for each of eight silos make 54. The port, baud rate, parity and
    // data bits are left out on purpose: they are written only when their group has a selected
    // button, so tests that select all four groups expect 54 + 4 = 58.
    std::map<std::string, std::string> kinds{
        {"ScaleMakeModel", "sz"}, {"RemoteDialIn", "dword"},    {"RemoteDialInPhoneNumber", "sz"},
        {"LoggingEnabled", "sz"}, {"LoggingInterval", "dword"}, {"ScaleInterval", "binary"}};
    for (int n = 1; n <= 8; ++n) {
        kinds[silo(n, "Enabled")] = "dword";
        kinds[silo(n, "AlarmEnabled")] = "dword";
        kinds[silo(n, "Name")] = "sz";
        kinds[silo(n, "LowLevel")] = "sz";
        kinds[silo(n, "ID")] = "sz";
        kinds[silo(n, "Capacity")] = "sz";
    }
    return kinds;
}

// Initscale of the silo window, as the Setup screen sees it.
struct InitscaleRecorder {
    int calls = 0;
    // Not owned. init() points it at the settings of the current program, and that has to happen
    // before the hook runs, because the hook reads through it unconditionally.
    const TAppSettings* settings = nullptr; // the program's
    TAppSettings seen;                      // the settings when it was called
    // Runs after the call has been counted and the settings copied, so both can still be checked
    // when this throws.
    std::function<void()> failWith;

    // The returned function holds a pointer to this recorder, so the recorder must stay where it
    // is for as long as a form may call the hook. As a member of the test class it outlives the
    // forms, which are local to the tests.
    std::function<void()> hook() {
        return [this] {
            ++calls;
            // A copy, not a look through the pointer later: it shows what was in force at the
            // moment of the call, even if the settings change afterwards.
            seen = *settings;
            if (failWith) {
                failWith();
            }
        };
    }
};

// Doubles compared bit for bit (QCOMPARE on doubles is fuzzy), shown with every digit.
QString exactly(double value) {
    // Seventeen significant digits are enough to tell any two different doubles apart, so equal
    // texts mean equal values.
    return QString::number(value, 'g', 17);
}

// Searches by object name and type through all levels below the form, so the group box a control
// sits in does not matter. A wrong name ends the whole program with a message instead of returning
// null, because the callers use the result at once.
template <typename W> W* control(QWidget& form, const char* name) {
    W* w = form.findChild<W*>(QString::fromLatin1(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

} // namespace

// Tests the Setup form against a program context and a store file made anew for each test. A test
// usually sets AppSettings, builds a form, fills it by show() or FormActivate(), edits controls
// and clicks Save; then it compares the settings in memory, the store, the recorded dialogs and
// the Initscale recorder. The store is read in two ways: stored() parses its text and openStore()
// goes through TRegistry, so a spelling that only the program itself understands does not go
// unnoticed.
class TestSetup : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<test::TestProgram> program_; // fresh for each test
    // Points into program_ and is owned by it; cleanup() clears it before the program goes.
    test::RecordingDialogs* dialogs_ = nullptr;
    QString storePath_;
    InitscaleRecorder initscale_;

    // Width 640 is the size at which the form keeps its unscaled layout. The form is returned
    // without being shown or filled: a test that does not call show() has to call FormActivate()
    // itself before it reads the controls.
    std::unique_ptr<TfmSetup> makeForm(int width = 640) {
        return std::make_unique<TfmSetup>(program_->context, initscale_.hook(), nullptr, width);
    }
    // Parses the file again on each call, so the result belongs to that moment. Tests that compare
    // several values keep the returned map.
    std::map<std::string, StoredValue> stored() const { return storedValues(storePath_); }
    static std::unique_ptr<TRegistry> openStore() {
        auto r = std::make_unique<TRegistry>();
        r->setRootKey(RootKey::HKEY_CLASSES_ROOT);
        // Passing false opens the key without creating it, so looking at the store does not add to
        // it.
        r->OpenKey("Granolux", false);
        return r;
    }
    // Fills every text control, ticks every box and selects one button per group.
    static void fillEverything(TfmSetup& f) {
        // The model is typed into the edit line rather than picked, while the buttons chosen below
        // are one from each of the four groups: COM3, 19200, even parity and 7 bits.
        f.cbScaleMakeModel->setEditText("GEDGE GS1650");
        f.rbCom3->setChecked(true);
        f.rbBr19200->setChecked(true);
        f.rbParityEven->setChecked(true);
        f.rb7DataBits->setChecked(true);
        f.ckRemoteDialInEnabled->setChecked(true);
        f.ebRemoteDialInPhoneNumber->setText("0123 456");
        f.ckLoggingEnabled->setChecked(true);
        f.ebLoggingInterval->setText("60");
        f.ebScaleInterval->setText("1.5");
        // Each silo gets texts with its own number, so values swapped between silos show up: silo
        // 3 has ID 03, capacity 3000 and low level 300. The zero in front of the ID would be lost
        // if it were ever handled as a number.
        for (int n = 1; n <= 8; ++n) {
            const QString s = QString::number(n);
            control<QCheckBox>(f, ("ck" + silo(n, "Enabled")).c_str())->setChecked(true);
            control<QLineEdit>(f, ("eb" + silo(n, "ID")).c_str())->setText("0" + s);
            control<QLineEdit>(f, ("eb" + silo(n, "Name")).c_str())->setText("Silo name " + s);
            control<QLineEdit>(f, ("eb" + silo(n, "Capacity")).c_str())->setText(s + "000");
            control<QLineEdit>(f, ("eb" + silo(n, "LowLevel")).c_str())->setText(s + "00");
        }
        // Just two of the eight alarms are ticked, so a save that mixes up silos or ticks them all
        // is noticed. The box of silo 1 is named with a small e in Alarmenabled, which is why a
        // name built by pattern does not find it.
        f.ckSilo1Alarmenabled->setChecked(true);
        f.ckSilo5AlarmEnabled->setChecked(true);
    }

private Q_SLOTS:
    // Runs before each test and again before each data row. The order matters: the folder must
    // exist before the store path is made, and the path must be in the environment before the
    // program that may use it is created.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        storePath_ = dir_->filePath("registry.reg");
        qputenv("GRANOLUX_REGISTRY", storePath_.toLocal8Bit());
        program_ = std::make_unique<test::TestProgram>();
        program_->context.RegistryRoot = RootKey::HKEY_CLASSES_ROOT;
        dialogs_ = &program_->dialogs;
        // Clears the count, the copy and a failure set by the test before. It also clears the
        // pointer to the settings, so the next line has to follow it, and that line needs the new
        // program_.
        initscale_ = InitscaleRecorder{};
        initscale_.settings = &program_->context.AppSettings;
    }
    // Takes things down in the opposite order of init(): the borrowed pointer first, then the
    // program, and last the folder with the store file in it.
    void cleanup() {
        dialogs_ = nullptr;
        program_.reset();
        dir_.reset();
    }

    void windowAndControls() {
        auto form = makeForm();
        QCOMPARE(form->windowTitle(), QString("Setup"));
        QVERIFY(form->windowState().testFlag(Qt::WindowMaximized));
        QCOMPARE(form->pos(), QPoint(-2, -2));
        QCOMPARE(form->size(), QSize(648, 488));
        QCOMPARE(form->font().pixelSize(), 11);
        // The ampersand makes S the keyboard shortcut of the button; it is part of the text but is
        // not drawn as such.
        QCOMPARE(form->btSave->text(), QString("&Save"));
        // One button only: no way to cancel but closing the window.
        QCOMPARE(form->findChildren<QPushButton*>().size(), 1);
        QVERIFY(form->cbScaleMakeModel->isEditable());
        // The member and the object name must lead to the same widget, since the tests use both
        // ways to reach a control.
        QVERIFY(form->ckSilo1Alarmenabled == control<QCheckBox>(*form, "ckSilo1Alarmenabled"));
        QCOMPARE(form->ckSilo1Alarmenabled->text(), QString("Alarm Enabled"));
        QCOMPARE(form->GroupBox9->title(), QString("Logging "));
        // Seven general boxes and one for each of the eight silos. The buttons below add up as 4
        // ports, 5 baud rates, 3 parities and 2 data bits, and the check boxes as two for each
        // silo plus dial-in and logging.
        QCOMPARE(form->findChildren<QGroupBox*>().size(), 15);
        QCOMPARE(form->findChildren<QRadioButton*>().size(), 14);
        QCOMPARE(form->findChildren<QCheckBox*>().size(), 18);
        QCOMPARE(form->findChildren<QLabel*>().size(), 36);
        // The count above and the names here together prove that the labels are numbered 1 to 36
        // with no gap, no extra one and no name used twice.
        for (int n = 1; n <= 36; ++n) {
            QVERIFY2(form->findChild<QLabel*>("Label" + QString::number(n)) != nullptr,
                     qPrintable(QString::number(n)));
        }
        // The silo boxes' edit boxes use the small font; the others the form's.
        QCOMPARE(form->ebSilo4Capacity->font().pixelSize(), 8);
        QCOMPARE(form->ebSilo8Name->font().pixelSize(), 8);
        QCOMPARE(form->ebLoggingInterval->font().pixelSize(), 11);
        QCOMPARE(form->ckSilo4Enabled->font().pixelSize(), 11);
    }

    // Positions are relative to the parent named in the second column, not to the window, so a
    // control moved to another box fails even if it appears at the same place on the screen.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect"); // width or height 0: not fixed by the layout
        QTest::newRow("Scale Setup") << "GroupBox1"
                                     << "fmSetup" << QRect(9, 4, 235, 212);
        QTest::newRow("Make/Model") << "Label1"
                                    << "GroupBox1" << QRect(12, 24, 0, 0);
        QTest::newRow("model") << "cbScaleMakeModel"
                               << "GroupBox1" << QRect(82, 19, 145, 0);
        QTest::newRow("Serial Port") << "GroupBox10"
                                     << "GroupBox1" << QRect(8, 60, 62, 93);
        QTest::newRow("rbCom1") << "rbCom1"
                                << "GroupBox10" << QRect(7, 15, 0, 0);
        QTest::newRow("rbCom4") << "rbCom4"
                                << "GroupBox10" << QRect(7, 70, 0, 0);
        QTest::newRow("Baud Rate") << "GroupBox2"
                                   << "GroupBox1" << QRect(81, 59, 70, 114);
        QTest::newRow("rbBr9600") << "rbBr9600"
                                  << "GroupBox2" << QRect(7, 71, 0, 0);
        QTest::newRow("rbBr19200") << "rbBr19200"
                                   << "GroupBox2" << QRect(7, 89, 0, 0);
        QTest::newRow("Parity") << "GroupBox3"
                                << "GroupBox1" << QRect(162, 58, 62, 78);
        QTest::newRow("rbParityOdd") << "rbParityOdd"
                                     << "GroupBox3" << QRect(7, 52, 0, 0);
        QTest::newRow("Data Bits") << "GroupBox4"
                                   << "GroupBox1" << QRect(161, 143, 62, 56);
        QTest::newRow("rb8DataBits") << "rb8DataBits"
                                     << "GroupBox4" << QRect(6, 16, 0, 0);
        QTest::newRow("rb7DataBits") << "rb7DataBits"
                                     << "GroupBox4" << QRect(6, 34, 0, 0);
        QTest::newRow("Remote Dial In") << "GroupBox11"
                                        << "fmSetup" << QRect(12, 228, 222, 84);
        QTest::newRow("dial enabled") << "ckRemoteDialInEnabled"
                                      << "GroupBox11" << QRect(12, 26, 0, 0);
        QTest::newRow("Phone Number") << "Label36"
                                      << "GroupBox11" << QRect(92, 15, 0, 0);
        QTest::newRow("phone") << "ebRemoteDialInPhoneNumber"
                               << "GroupBox11" << QRect(90, 28, 121, 21);
        QTest::newRow("Scale Update Rate") << "Label11"
                                           << "GroupBox11" << QRect(14, 60, 0, 0);
        QTest::newRow("scale interval") << "ebScaleInterval"
                                        << "GroupBox11" << QRect(140, 56, 47, 21);
        QTest::newRow("Logging") << "GroupBox9"
                                 << "fmSetup" << QRect(17, 322, 213, 75);
        QTest::newRow("logging enabled") << "ckLoggingEnabled"
                                         << "GroupBox9" << QRect(24, 20, 0, 0);
        QTest::newRow("Logging Interval") << "Label10"
                                          << "GroupBox9" << QRect(27, 45, 0, 0);
        QTest::newRow("logging interval") << "ebLoggingInterval"
                                          << "GroupBox9" << QRect(142, 41, 47, 21);
        QTest::newRow("btSave") << "btSave"
                                << "fmSetup" << QRect(75, 409, 96, 38);
        // Upper edges of the silo boxes. They are listed because the steps between them are
        // uneven, 55 or 56 pixels, and no single multiplication gives them.
        const std::array<int, 8> tops{0, 56, 111, 167, 223, 279, 335, 390};
        // The silo boxes are not numbered in one run: silos 1 to 4 sit in GroupBox5 to GroupBox8
        // and silos 5 to 8 in GroupBox12 to GroupBox15. For n = 5 the index is 4, which gives
        // GroupBox12 at top 223.
        const std::array<int, 8> boxes{5, 6, 7, 8, 12, 13, 14, 15};
        for (int n = 1; n <= 8; ++n) {
            const QString box = "GroupBox" + QString::number(boxes[n - 1]);
            const QString s = "Silo" + QString::number(n);
            const QByteArray row = s.toLatin1();
            QTest::newRow(row + " box") << box << "fmSetup" << QRect(248, tops[n - 1], 371, 50);
            QTest::newRow(row + " enabled") << "ck" + s + "Enabled" << box << QRect(47, 9, 0, 0);
            // Silo 1 needs its own spelling here, because findChild compares object names with
            // regard to case.
            QTest::newRow(row + " alarm")
                << (n == 1 ? QString("ckSilo1Alarmenabled") : "ck" + s + "AlarmEnabled") << box
                << QRect(141, 9, 0, 0);
            QTest::newRow(row + " low level")
                << "eb" + s + "LowLevel" << box << QRect(302, 8, 47, 17);
            QTest::newRow(row + " id") << "eb" + s + "ID" << box << QRect(23, 29, 29, 16);
            QTest::newRow(row + " capacity")
                << "eb" + s + "Capacity" << box << QRect(105, 28, 68, 17);
            QTest::newRow(row + " name") << "eb" + s + "Name" << box << QRect(224, 28, 131, 18);
        }
    }
    // Checks the unscaled form straight after it is built, so the places must already be right
    // before the window is shown.
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        auto form = makeForm();
        QWidget* w = form->findChild<QWidget*>(name);
        QVERIFY(w != nullptr);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->pos(), rect.topLeft());
        // A zero in the table means that the size comes from the style or the font, which differ
        // between systems; only the position is compared then.
        if (rect.width() > 0) {
            QCOMPARE(w->width(), rect.width());
        }
        if (rect.height() > 0) {
            QCOMPARE(w->height(), rect.height());
        }
    }

    void scaling_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("fontPixels");
        // The widths 1366 and 1000 expect the same numbers as 640, so a wider screen alone does
        // not enlarge the form. The rows below cover widths that do.
        for (int width : {640, 1366, 1000}) {
            const QByteArray w = QByteArray::number(width);
            QTest::newRow(w + " btSave") << width << "btSave" << QRect(75, 409, 96, 38) << 11;
            QTest::newRow(w + " silo 8 box")
                << width << "GroupBox15" << QRect(248, 390, 371, 50) << 11;
            QTest::newRow(w + " silo 8 name")
                << width << "ebSilo8Name" << QRect(224, 28, 131, 18) << 8;
            QTest::newRow(w + " baud 19200") << width << "rbBr19200" << QRect(7, 89, 59, 17) << 11;
        }
        // 8/5, each edge rounded to the nearest pixel: right = round((left + width) * 8 / 5).
        QTest::newRow("1024 btSave") << 1024 << "btSave" << QRect(120, 654, 154, 61) << 18;
        // Rounding edges differs from rounding sizes: the left edge is 248 * 1.6 = 396.8, so 397,
        // and the right edge is 619 * 1.6 = 990.4, so 990. The width is their difference, 593,
        // whereas 371 * 1.6 = 593.6 would have given 594.
        QTest::newRow("1024 silo 8 box") << 1024 << "GroupBox15" << QRect(397, 624, 593, 80) << 18;
        // The small font scales by the same factor as the form's: 8 * 1.6 = 12.8 becomes 13, while
        // 11 * 1.6 = 17.6 becomes 18.
        QTest::newRow("1024 silo 8 name") << 1024 << "ebSilo8Name" << QRect(358, 45, 210, 29) << 13;
        QTest::newRow("1024 baud 19200") << 1024 << "rbBr19200" << QRect(11, 142, 95, 28) << 18;
        QTest::newRow("1024 baud box") << 1024 << "GroupBox2" << QRect(130, 94, 112, 183) << 18;
        QTest::newRow("1024 model") << 1024 << "cbScaleMakeModel" << QRect(131, 30, 232, 34) << 18;
        // 5/4: halves round away from zero.
        QTest::newRow("800 btSave") << 800 << "btSave" << QRect(94, 511, 120, 48) << 14;
        // The left edge is 82 * 1.25 = 102.5, which rounds to 103, and the right edge is 227 *
        // 1.25 = 283.75, which rounds to 284; that leaves a width of 181.
        QTest::newRow("800 model") << 800 << "cbScaleMakeModel" << QRect(103, 24, 181, 26) << 14;
        // A width of -1 tells the test to take the width from the label itself, since it depends
        // on the text and the installed font.
        QTest::newRow("1024 Make/Model") << 1024 << "Label1" << QRect(19, 38, -1, 21) << 18;
        QTest::newRow("800 silo 1 id") << 800 << "ebSilo1ID" << QRect(29, 36, 36, 20) << 10;
        // 5/2
        QTest::newRow("1600 silo 1 id") << 1600 << "ebSilo1ID" << QRect(58, 73, 72, 40) << 20;
    }
    void scaling() {
        QFETCH(int, width);
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(int, fontPixels);
        auto form = makeForm(width);
        QWidget* w = form->findChild<QWidget*>(name);
        QVERIFY(w != nullptr);
        if (rect.width() < 0) { // a label: its width follows its text
            rect.setWidth(w->width());
        }
        // Compared once before the window is shown and once after, because showing a window can
        // start a layout pass or a refill that moves or resizes its controls.
        QCOMPARE(w->geometry(), rect);
        QCOMPARE(w->font().pixelSize(), fontPixels);
        // The window keeps its position wherever it is drawn.
        QCOMPARE(form->pos(), QPoint(-2, -2));
        // Labels fit their texts in the scaled font.
        for (QLabel* l : form->findChildren<QLabel*>()) {
            // A label keeps its place from the scaled layout but needs room for its text in the
            // larger font; a width below the size hint would cut the text off.
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName()));
            QCOMPARE(l->font().pixelSize(), form->font().pixelSize());
        }
        form->show();
        QCOMPARE(w->geometry(), rect);
    }

    // With no store file and default settings the form has to open quietly: nothing selected,
    // nothing ticked and no message about the missing file.
    void firstOpeningWithEmptySettings() {
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The list has two models, yet the edit line stays empty. An unset model must not turn
        // into the first entry of the list, or the next save would store a make nobody chose.
        QCOMPARE(form->cbScaleMakeModel->currentText(), QString());
        QCOMPARE(form->cbScaleMakeModel->count(), 2);
        QCOMPARE(form->cbScaleMakeModel->itemText(0), QString("GEDGE GS1650"));
        QCOMPARE(form->cbScaleMakeModel->itemText(1), QString("KUBOTA KL-D1000"));
        for (QRadioButton* b : form->findChildren<QRadioButton*>()) {
            QVERIFY2(!b->isChecked(), qPrintable(b->objectName()));
        }
        for (QCheckBox* b : form->findChildren<QCheckBox*>()) {
            QVERIFY2(!b->isChecked(), qPrintable(b->objectName()));
        }
        for (QLineEdit* e : form->findChildren<QLineEdit*>()) {
            // The two intervals are numbers in the settings, so unset shows as 0; the other boxes
            // hold texts and stay blank.
            if (e == form->ebLoggingInterval || e == form->ebScaleInterval) {
                QCOMPARE(e->text(), QString("0"));
            } else {
                QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
            }
        }
        QVERIFY(dialogs_->shown.empty());
    }

    // Works from the settings in memory alone; no store file is written here. Each text carries
    // its silo number, so a control filled from the wrong silo or the wrong field fails.
    void activationFillsEveryControl() {
        program_->context.AppSettings.ScaleMakeModel = "KUBOTA KL-D1000";
        program_->context.AppSettings.ScalePort = "4";
        program_->context.AppSettings.ScaleBaudRate = "2400";
        program_->context.AppSettings.ScaleParity = "ODD";
        program_->context.AppSettings.ScaleDataBits = "8";
        program_->context.AppSettings.RemoteDialIn = true;
        program_->context.AppSettings.RemoteDialInPhoneNumber = "555 01";
        program_->context.AppSettings.LoggingEnabled = true;
        // A negative interval is shown as it is, with its sign; filling the form does not correct
        // values.
        program_->context.AppSettings.LoggingInterval = -5;
        program_->context.AppSettings.ScaleInterval = Real48::fromDouble(2.5);
        for (int n = 1; n <= 8; ++n) {
            TSiloSettings& s = program_->context.AppSettings.Silo(n);
            // Two different patterns keep the boxes apart: silo 6 has both ticked, silos 2, 4 and
            // 8 only Enabled, silo 3 only the alarm, and silos 1, 5 and 7 neither.
            s.Enabled = n % 2 == 0;
            s.AlarmEnabled = n % 3 == 0;
            s.ID = "id" + std::to_string(n);
            s.Name = "name" + std::to_string(n);
            s.Capacity = "cap" + std::to_string(n);
            s.LowLevel = "low" + std::to_string(n);
        }
        auto form = makeForm();
        // Called directly, so the filling is checked without waiting for the window system to
        // activate a window.
        form->FormActivate();
        QCOMPARE(form->cbScaleMakeModel->currentText(), QString("KUBOTA KL-D1000"));
        QVERIFY(form->rbCom4->isChecked());
        QVERIFY(form->rbBr2400->isChecked());
        QVERIFY(form->rbParityOdd->isChecked());
        QVERIFY(form->rb8DataBits->isChecked());
        QVERIFY(form->ckRemoteDialInEnabled->isChecked());
        QVERIFY(form->ckLoggingEnabled->isChecked());
        QCOMPARE(form->ebRemoteDialInPhoneNumber->text(), QString("555 01"));
        QCOMPARE(form->ebLoggingInterval->text(), QString("-5"));
        QCOMPARE(form->ebScaleInterval->text(), QString("2.5"));
        for (int n = 1; n <= 8; ++n) {
            const std::string s = "Silo" + std::to_string(n);
            QCOMPARE(control<QCheckBox>(*form, ("ck" + s + "Enabled").c_str())->isChecked(),
                     n % 2 == 0);
            const std::string alarm = n == 1 ? "ckSilo1Alarmenabled" : "ck" + s + "AlarmEnabled";
            QCOMPARE(control<QCheckBox>(*form, alarm.c_str())->isChecked(), n % 3 == 0);
            QCOMPARE(control<QLineEdit>(*form, ("eb" + s + "ID").c_str())->text().toStdString(),
                     "id" + std::to_string(n));
            QCOMPARE(control<QLineEdit>(*form, ("eb" + s + "Name").c_str())->text().toStdString(),
                     "name" + std::to_string(n));
            QCOMPARE(
                control<QLineEdit>(*form, ("eb" + s + "Capacity").c_str())->text().toStdString(),
                "cap" + std::to_string(n));
            QCOMPARE(
                control<QLineEdit>(*form, ("eb" + s + "LowLevel").c_str())->text().toStdString(),
                "low" + std::to_string(n));
        }
    }

    // Settings that match no button leave their group as it was.
    void activationMatchesExactly_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("bits");
        // Only the parity is off in this row: port, baud rate and data bits match and must be
        // selected, while "even" must not select the button for EVEN. This also shows that one
        // group without a match does not keep the others from being set.
        QTest::newRow("lower case") << "1"
                                    << "9600"
                                    << "even"
                                    << "8";
        // Blanks are not trimmed before the comparison, neither in front nor behind, so not one of
        // the four groups gets a selection.
        QTest::newRow("blanks") << " 1"
                                << "9600 "
                                << "EVEN "
                                << " 8";
        QTest::newRow("unknown") << "5"
                                 << "14400"
                                 << "MARK"
                                 << "6";
        // Texts are compared, not numbers: 01 is not port 1 and 09600 is not 9600.
        QTest::newRow("leading zero") << "01"
                                      << "09600"
                                      << "None"
                                      << "08";
    }
    void activationMatchesExactly() {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, parity);
        QFETCH(QString, bits);
        program_->context.AppSettings.ScalePort = port.toStdString();
        program_->context.AppSettings.ScaleBaudRate = baud.toStdString();
        program_->context.AppSettings.ScaleParity = parity.toStdString();
        program_->context.AppSettings.ScaleDataBits = bits.toStdString();
        auto form = makeForm();
        form->FormActivate();
        const bool exactPort = port == "1";
        QCOMPARE(form->rbCom1->isChecked(), exactPort);
        // The three buttons left out here are the only ones a row may select, and they are
        // compared with the row's own values around this loop. Since the new form starts with no
        // selection, anything else that is checked was set by mistake.
        for (QRadioButton* b : form->findChildren<QRadioButton*>()) {
            if (b != form->rbCom1 && b != form->rbBr9600 && b != form->rb8DataBits) {
                QVERIFY2(!b->isChecked(), qPrintable(b->objectName()));
            }
        }
        QCOMPARE(form->rbBr9600->isChecked(), baud == "9600");
        QCOMPARE(form->rb8DataBits->isChecked(), bits == "8");
    }

    // Opens the form and saves without touching a control, which shows what a store holds when
    // nothing was ever chosen.
    void saveAtOnceAfterFirstOpening() {
        auto form = makeForm();
        form->show();
        form->btSave->click();
        QVERIFY(dialogs_->shown.empty());
        // Even a save without changes applies the line settings once.
        QCOMPARE(initscale_.calls, 1);
        QVERIFY(!form->isVisible());
        QCOMPARE(form->result(), int(QDialog::Accepted));

        const auto values = stored();
        const auto expected = alwaysWritten();
        std::set<std::string> names;
        for (const auto& [name, v] : values) {
            names.insert(name);
            // Every name found must be an expected one with the right kind. Together with the
            // equal counts after the loop this makes the two sets the same, so a missing value is
            // noticed as well as an extra one.
            QVERIFY2(expected.count(name) == 1, name.c_str());
            QCOMPARE(v.kind, expected.at(name));
        }
        QCOMPARE(names.size(), expected.size());
        // This switch is stored as the text TRUE or FALSE, while RemoteDialIn and the silo
        // switches are stored as numbers. Changing it to a number would make ReadString fail on
        // stores already written.
        QCOMPARE(values.at("LoggingEnabled").data, std::string("\"FALSE\""));
        QCOMPARE(values.at("ScaleMakeModel").data, std::string("\"\""));
        QCOMPARE(values.at("Silo3Enabled").data, std::string("dword:00000000"));
        QCOMPARE(values.at("LoggingInterval").data, std::string("dword:00000000"));

        auto r = openStore();
        // No button was selected in these groups, so their values must be absent, not empty.
        // Reading a value that is not there raises ERegistryException, so a reader has to expect
        // that.
        for (const char* name : {"Scaleport", "ScaleBaudRate", "ScaleParity", "ScaleDataBits"}) {
            QVERIFY2(values.count(name) == 0, name);
            QVERIFY_THROWS_EXCEPTION(ERegistryException, r->ReadInteger(name));
        }
        QCOMPARE(r->ReadString("LoggingEnabled"), std::string("FALSE"));
        QCOMPARE(r->ReadString("Silo8Name"), std::string());
        QCOMPARE(r->ReadInteger("LoggingInterval"), 0);
        QCOMPARE(r->ReadFloat("ScaleInterval"), 0.0);
        QCOMPARE(r->ReadBool("RemoteDialIn"), false);
        QCOMPARE(r->ReadInteger("Silo7AlarmEnabled"), 0);
        // A text is held as text: reading it as a number is refused.
        QVERIFY_THROWS_EXCEPTION(ERegistryException, r->ReadInteger("Silo1ID"));
        QVERIFY(program_->context.AppSettings.ScalePort.empty());
    }

    // Follows one full set of entries through all places: the settings seen by Initscale, the
    // order and spelling in the file, the values read back through TRegistry, the settings in
    // memory and a second form.
    void saveEverything() {
        auto form = makeForm();
        form->FormActivate();
        fillEverything(*form);
        form->btSave->click();
        QVERIFY(dialogs_->texts().empty());
        QVERIFY(!form->isVisible());

        // Initscale runs with every new setting already in force.
        QCOMPARE(initscale_.calls, 1);
        // Read from the copy made during the call. Looking at the settings now would not show
        // whether they were set before or after Initscale ran.
        QCOMPARE(initscale_.seen.ScalePort, std::string("3"));
        QCOMPARE(initscale_.seen.ScaleBaudRate, std::string("19200"));
        QCOMPARE(initscale_.seen.ScaleParity, std::string("EVEN"));
        QCOMPARE(initscale_.seen.ScaleDataBits, std::string("7"));
        QCOMPARE(initscale_.seen.ScaleInterval, Real48::fromDouble(1.5));
        QCOMPARE(initscale_.seen.LoggingInterval, 60);

        // A new store lists its values in the order they were first written.
        std::vector<std::string> order;
        const auto values = storedValues(storePath_, &order);
        // The file keeps the order of writing, so this list fixes the order of the save: the scale
        // values first and the two intervals last.
        std::vector<std::string> expectedOrder{"ScaleMakeModel", "Scaleport", "ScaleBaudRate",
                                               "ScaleParity", "ScaleDataBits"};
        // Written field by field, not silo by silo: Silo1Enabled to Silo8Enabled come first, then
        // the eight names, then the eight low levels.
        for (const char* suffix : {"Enabled", "Name", "LowLevel"}) {
            for (int n = 1; n <= 8; ++n) {
                expectedOrder.push_back(silo(n, suffix));
            }
        }
        expectedOrder.insert(expectedOrder.end(),
                             {"RemoteDialIn", "RemoteDialInPhoneNumber", "LoggingEnabled"});
        for (const char* suffix : {"AlarmEnabled", "ID", "Capacity"}) {
            for (int n = 1; n <= 8; ++n) {
                expectedOrder.push_back(silo(n, suffix));
            }
        }
        expectedOrder.insert(expectedOrder.end(), {"LoggingInterval", "ScaleInterval"});
        QCOMPARE(order, expectedOrder);
        // 54 values that a save always writes, plus the four button groups, which all have a
        // selection here.
        QCOMPARE(values.size(), alwaysWritten().size() + 4);
        // The port goes under the name as the store has always spelt it.
        QVERIFY(values.count("Scaleport") == 1);
        QCOMPARE(values.at("Scaleport").data, std::string("\"3\""));
        QCOMPARE(values.at("LoggingEnabled").data, std::string("\"TRUE\""));
        QCOMPARE(values.at("Silo1Enabled").data, std::string("dword:00000001"));
        // 60 in hexadecimal is 3c, padded to eight digits.
        QCOMPARE(values.at("LoggingInterval").data, std::string("dword:0000003c"));

        auto r = openStore();
        // The value is stored as Scaleport but asked for as ScalePort, so the lookup must not
        // depend on upper and lower case.
        QCOMPARE(r->ReadString("ScalePort"), std::string("3"));
        QCOMPARE(r->ReadString("ScaleBaudRate"), std::string("19200"));
        QCOMPARE(r->ReadString("ScaleParity"), std::string("EVEN"));
        QCOMPARE(r->ReadString("ScaleDataBits"), std::string("7"));
        QCOMPARE(r->ReadString("ScaleMakeModel"), std::string("GEDGE GS1650"));
        QCOMPARE(r->ReadString("RemoteDialInPhoneNumber"), std::string("0123 456"));
        QCOMPARE(r->ReadBool("RemoteDialIn"), true);
        QCOMPARE(r->ReadFloat("ScaleInterval"), 1.5);
        QCOMPARE(r->ReadBool("Silo1AlarmEnabled"), true);
        // Silo 2 was left unticked, and its value is written as false instead of being left out.
        QCOMPARE(r->ReadBool("Silo2AlarmEnabled"), false);
        QCOMPARE(r->ReadBool("Silo5AlarmEnabled"), true);
        for (int n = 1; n <= 8; ++n) {
            const std::string s = std::to_string(n);
            QCOMPARE(r->ReadBool(silo(n, "Enabled")), true);
            QCOMPARE(r->ReadString(silo(n, "ID")), "0" + s);
            QCOMPARE(r->ReadString(silo(n, "Name")), "Silo name " + s);
            QCOMPARE(r->ReadString(silo(n, "Capacity")), s + "000");
            QCOMPARE(r->ReadString(silo(n, "LowLevel")), s + "00");
            QCOMPARE(program_->context.AppSettings.Silo(n).ID, "0" + s);
            QCOMPARE(program_->context.AppSettings.Silo(n).Name, "Silo name " + s);
            QCOMPARE(program_->context.AppSettings.Silo(n).Capacity, s + "000");
            QCOMPARE(program_->context.AppSettings.Silo(n).LowLevel, s + "00");
            QVERIFY(program_->context.AppSettings.Silo(n).Enabled);
            QCOMPARE(program_->context.AppSettings.Silo(n).AlarmEnabled, n == 1 || n == 5);
        }
        QVERIFY(program_->context.AppSettings.LoggingEnabled);
        QVERIFY(program_->context.AppSettings.RemoteDialIn);
        QCOMPARE(program_->context.AppSettings.RemoteDialInPhoneNumber, std::string("0123 456"));

        // The next opening shows what was saved.
        auto again = makeForm();
        // The second form shares the context with the first, so it shows the settings the save
        // left in memory.
        again->FormActivate();
        QCOMPARE(again->cbScaleMakeModel->currentText(), QString("GEDGE GS1650"));
        QVERIFY(again->rbCom3->isChecked());
        QVERIFY(again->rbBr19200->isChecked());
        QVERIFY(again->rbParityEven->isChecked());
        QVERIFY(again->rb7DataBits->isChecked());
        QCOMPARE(again->ebScaleInterval->text(), QString("1.5"));
        QCOMPARE(again->ebSilo6Name->text(), QString("Silo name 6"));
    }

    void radioGroups_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("valueName");
        QTest::addColumn<QString>("text");
        for (int n = 1; n <= 4; ++n) {
            const QString s = QString::number(n);
            QTest::newRow(qPrintable("rbCom" + s)) << "rbCom" + s << "Scaleport" << s;
        }
        // The same text serves as row name, as end of the button's name and as expected value, so
        // 9600 selects rbBr9600 and must be stored as 9600.
        for (const char* b : {"1200", "2400", "4800", "9600", "19200"}) {
            QTest::newRow(b) << QString("rbBr") + b << "ScaleBaudRate" << b;
        }
        QTest::newRow("None") << "rbParityNone"
                              << "ScaleParity"
                              << "NONE";
        QTest::newRow("Even") << "rbParityEven"
                              << "ScaleParity"
                              << "EVEN";
        QTest::newRow("Odd") << "rbParityOdd"
                             << "ScaleParity"
                             << "ODD";
        QTest::newRow("7 Bits") << "rb7DataBits"
                                << "ScaleDataBits"
                                << "7";
        QTest::newRow("8 Bits") << "rb8DataBits"
                                << "ScaleDataBits"
                                << "8";
    }
    void radioGroups() {
        QFETCH(QString, button);
        QFETCH(QString, valueName);
        QFETCH(QString, text);
        // Settings from before: the groups left without a selection keep them.
        program_->context.AppSettings.ScalePort = "old port";
        // None of these texts matches a button, so filling the form selects nothing and the single
        // button set below is the only selection in all four groups.
        program_->context.AppSettings.ScaleBaudRate = "old baud";
        program_->context.AppSettings.ScaleParity = "old parity";
        program_->context.AppSettings.ScaleDataBits = "old bits";
        auto form = makeForm();
        form->FormActivate();
        control<QRadioButton>(*form, qPrintable(button))->setChecked(true);
        form->btSave->click();
        QCOMPARE(initscale_.calls, 1);

        // Links the name in the store to the setting in memory, so one loop can check the chosen
        // group and the three others by the same rules.
        const std::map<std::string, std::string*> fields{
            {"Scaleport", &program_->context.AppSettings.ScalePort},
            {"ScaleBaudRate", &program_->context.AppSettings.ScaleBaudRate},
            {"ScaleParity", &program_->context.AppSettings.ScaleParity},
            {"ScaleDataBits", &program_->context.AppSettings.ScaleDataBits}};
        const auto values = stored();
        for (const auto& [name, field] : fields) {
            if (name == valueName.toStdString()) {
                QCOMPARE(*field, text.toStdString());
                QVERIFY(values.count(name) == 1);
                QCOMPARE(values.at(name).data, "\"" + text.toStdString() + "\"");
            } else {
                // A group without a selection changes nothing: the setting in memory keeps its old
                // text and the store gets no value for it. Writing an empty text instead would
                // wipe a setting the user never touched.
                QCOMPARE(field->substr(0, 4), std::string("old "));
                QVERIFY2(values.count(name) == 0, name.c_str());
            }
        }
    }

    void textsSavedUnchanged_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks around") << "  Silo  A  ";
        // Blanks around or doubled inside a text must survive; the save may not trim them.
        QTest::newRow("not a number") << "12,5 t";
        // Quotes and backslashes have a meaning of their own in the store file, so they have to be
        // escaped on writing and restored on reading.
        QTest::newRow("quotes and backslash") << "a \"b\" \\c";
        QTest::newRow("accented") << QString::fromUtf8("Mühle Süd");
        // A QLineEdit cuts its text at 32767 characters unless its limit is raised, so 40000
        // characters come through whole only if these boxes allow more.
        QTest::newRow("long") << QString(40000, QChar('x'));
    }
    void textsSavedUnchanged() {
        QFETCH(QString, text);
        auto form = makeForm();
        form->FormActivate();
        // One text goes into a different field of silos 2 to 5 and into the phone number, which
        // covers each kind of text box besides the model and the intervals.
        form->ebSilo2Name->setText(text);
        form->ebSilo3Capacity->setText(text);
        form->ebSilo4LowLevel->setText(text);
        form->ebSilo5ID->setText(text);
        form->ebRemoteDialInPhoneNumber->setText(text);
        form->btSave->click();
        QCOMPARE(initscale_.calls, 1);
        // The settings and the store hold bytes in the local 8-bit encoding. An accented letter
        // may take more than one byte there, so the comparison has to be made on the encoded form.
        const std::string bytes = text.toLocal8Bit().toStdString();
        auto r = openStore();
        QCOMPARE(r->ReadString("Silo2Name"), bytes);
        QCOMPARE(r->ReadString("Silo3Capacity"), bytes);
        QCOMPARE(r->ReadString("Silo4LowLevel"), bytes);
        QCOMPARE(r->ReadString("Silo5ID"), bytes);
        QCOMPARE(r->ReadString("RemoteDialInPhoneNumber"), bytes);
        QCOMPARE(program_->context.AppSettings.Silo(2).Name, bytes);
        QCOMPARE(program_->context.AppSettings.Silo(3).Capacity, bytes);
        QCOMPARE(program_->context.AppSettings.Silo(4).LowLevel, bytes);
        QCOMPARE(program_->context.AppSettings.Silo(5).ID, bytes);
        QCOMPARE(program_->context.AppSettings.RemoteDialInPhoneNumber, bytes);

        auto again = makeForm();
        again->FormActivate();
        // Brings the bytes back into a QString, which fails if writing and reading do not use the
        // same encoding.
        QCOMPARE(again->ebSilo2Name->text(), text);
        QCOMPARE(again->ebSilo5ID->text(), text);
        QCOMPARE(again->ebRemoteDialInPhoneNumber->text(), text);
    }

    void modelTypedIntoTheCombo_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shownNextTime");
        QTest::newRow("GEDGE") << "GEDGE GS1650"
                               << "GEDGE GS1650";
        QTest::newRow("KUBOTA") << "KUBOTA KL-D1000"
                                << "KUBOTA KL-D1000";
        // Not in the list: shown as the file holds it, so the next save keeps it.
        QTest::newRow("other make") << "ACME 3000"
                                    << "ACME 3000";
        QTest::newRow("lower case") << "gedge gs1650"
                                    << "gedge gs1650";
        QTest::newRow("trailing blank") << "GEDGE GS1650 "
                                        << "GEDGE GS1650 ";
        QTest::newRow("prefix") << "GEDGE"
                                << "GEDGE";
    }
    void modelTypedIntoTheCombo() {
        QFETCH(QString, typed);
        QFETCH(QString, shownNextTime);
        auto form = makeForm();
        form->show();
        form->cbScaleMakeModel->setFocus();
        // Selects what is there so that the first key replaces it instead of adding to it.
        form->cbScaleMakeModel->lineEdit()->selectAll();
        QTest::keyClicks(form->cbScaleMakeModel->lineEdit(), typed);
        // An editable QComboBox completes typed text from its list by default. Typing GEDGE could
        // then become GEDGE GS1650 and gedge gs1650 could change its case; the text must stay
        // exactly as typed.
        QCOMPARE(form->cbScaleMakeModel->currentText(), typed);
        form->btSave->click();
        QCOMPARE(program_->context.AppSettings.ScaleMakeModel, typed.toStdString());
        QCOMPARE(openStore()->ReadString("ScaleMakeModel"), typed.toStdString());

        auto again = makeForm();
        again->show();
        QCOMPARE(again->cbScaleMakeModel->currentText(), shownNextTime);
        // A model that is not in the list is shown in the edit line only; it is not added as a
        // third entry.
        QCOMPARE(again->cbScaleMakeModel->count(), 2);
        // Saving the reopened form without an edit must store the same text again, so opening and
        // saving never changes an unlisted model.
        again->btSave->click();
        QCOMPARE(openStore()->ReadString("ScaleMakeModel"), typed.toStdString());
    }

    void intervals_data() {
        QTest::addColumn<QString>("logging");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<int>("loggingValue");
        // The file and the memory can hold different numbers for one entry, so each gets a column
        // of its own.
        QTest::addColumn<double>("storedScale");
        QTest::addColumn<double>("heldScale");
        // A negative interval is taken and stored; the save checks that the text is a number, not
        // that the number makes sense.
        QTest::newRow("minus five") << "-5"
                                    << "1" << -5 << 1.0 << 1.0;
        QTest::newRow("zero") << "0"
                              << "0" << 0 << 0.0 << 0.0;
        // Blanks in front are allowed and a dollar sign starts a hexadecimal number: $1E is 1 * 16
        // + 14 = 30. A blank behind the number is refused, as badIntervalStopsTheSave shows.
        QTest::newRow("leading blanks, hex") << "  $1E"
                                             << "2.5" << 30 << 2.5 << 2.5;
        // A plus sign is allowed for whole numbers and an exponent for the scale interval: 1.5E1
        // is 15.
        QTest::newRow("exponent") << "+7"
                                  << "1.5E1" << 7 << 15.0 << 15.0;
        // The poll interval goes to the store as typed and is held as the nearest 48-bit real.
        QTest::newRow("0.3") << "1"
                             << "0.3" << 1 << 0.3 << Real48::fromDouble(0.3).toDouble();
    }
    void intervals() {
        QFETCH(QString, logging);
        QFETCH(QString, scale);
        QFETCH(int, loggingValue);
        QFETCH(double, storedScale);
        QFETCH(double, heldScale);
        auto form = makeForm();
        form->FormActivate();
        form->ebLoggingInterval->setText(logging);
        form->ebScaleInterval->setText(scale);
        form->btSave->click();
        QVERIFY(dialogs_->texts().empty());
        QCOMPARE(initscale_.calls, 1);
        auto r = openStore();
        QCOMPARE(r->ReadInteger("LoggingInterval"), loggingValue);
        // Compared as texts of 17 digits, because the fuzzy comparison of QCOMPARE would accept
        // the 48-bit value of 0.3 in place of 0.3 and hide which of the two was stored.
        QCOMPARE(exactly(r->ReadFloat("ScaleInterval")), exactly(storedScale));
        QCOMPARE(program_->context.AppSettings.LoggingInterval, loggingValue);
        QCOMPARE(exactly(program_->context.AppSettings.ScaleInterval.toDouble()),
                 exactly(heldScale));
        auto again = makeForm();
        again->FormActivate();
        // What was typed is not kept: the next opening shows the plain decimal number, so $1E
        // comes back as 30.
        QCOMPARE(again->ebLoggingInterval->text(), QString::number(loggingValue));
    }

    // A value longer than its box reads from its start, not as its last digits.
    void longTextShownFromItsStart() {
        // 0.2 has no exact 48-bit form, so the box gets a long row of digits. If it scrolled to
        // the end, the user would see only the last ones and take them for the value.
        program_->context.AppSettings.ScaleInterval = Real48::fromDouble(0.2);
        program_->context.AppSettings.Silo(1).Name = "A name far longer than the box that shows it";
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form->ebScaleInterval->text().size() > 10);
        // The box scrolls to keep the cursor in view, so a cursor at 0 means that the text is seen
        // from its first character.
        QCOMPARE(form->ebScaleInterval->cursorPosition(), 0);
        QCOMPARE(form->ebSilo1Name->cursorPosition(), 0);
    }

    void pollIntervalOfPointThreeRoundTrip() {
        program_->context.AppSettings.ScaleInterval = Real48::fromDouble(0.3);
        auto form = makeForm();
        form->FormActivate();
        // The nearest 48-bit real to 0.3 is a little larger than 0.3, and with 15 significant
        // digits the difference becomes visible.
        QCOMPARE(form->ebScaleInterval->text(), QString("0.300000000000182"));
        // Saved without an edit, the form stores the number it shows, so the file gets
        // 0.300000000000182. Turned into a 48-bit real, that is the very value held before, which
        // is why opening and saving again and again does not make the interval drift.
        form->btSave->click();
        QCOMPARE(exactly(openStore()->ReadFloat("ScaleInterval")), exactly(0.300000000000182));
        QCOMPARE(exactly(program_->context.AppSettings.ScaleInterval.toDouble()),
                 exactly(Real48::fromDouble(0.3).toDouble()));
        auto again = makeForm();
        again->FormActivate();
        QCOMPARE(again->ebScaleInterval->text(), QString("0.300000000000182"));
    }

    void badIntervalStopsTheSave_data() {
        QTest::addColumn<QString>("logging");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("loggingStored");
        QTest::addColumn<bool>("scaleStored");
        QTest::addColumn<int>("loggingHeld");
        QTest::newRow("abc") << "abc"
                             << "2"
                             << "'abc' is not a valid integer value." << false << false << 7;
        // An empty box is not taken as 0; it is refused like any other text that is not a number,
        // with the empty text between the quotes of the message.
        QTest::newRow("empty") << ""
                               << "2"
                               << "'' is not a valid integer value." << false << false << 7;
        QTest::newRow("decimal") << "1.5"
                                 << "2"
                                 << "'1.5' is not a valid integer value." << false << false << 7;
        QTest::newRow("trailing blank")
            << "60 "
            << "2"
            << "'60 ' is not a valid integer value." << false << false << 7;
        // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. It has to be
        // refused, since cutting it to 32 bits would quietly store 0.
        QTest::newRow("too large")
            << "4294967296"
            << "2"
            << "'4294967296' is not a valid integer value." << false << false << 7;
        // The logging interval is good in this row, so the message must come from the scale
        // interval and use the wording for floating point numbers.
        QTest::newRow("scale abc")
            << "60"
            << "abc"
            << "'abc' is not a valid floating point value." << true << false << 7;
        QTest::newRow("scale empty")
            << "60"
            << ""
            << "'' is not a valid floating point value." << true << false << 7;
        // 1e300 is a valid double but far beyond the largest 48-bit real, so it fails at a later
        // point than abc does: when converted for the settings, not when read. The message differs
        // for that reason.
        QTest::newRow("scale overflow") << "60"
                                        << "1e300"
                                        << "Floating point overflow." << true << true << 60;
    }
    void badIntervalStopsTheSave() {
        QFETCH(QString, logging);
        QFETCH(QString, scale);
        QFETCH(QString, message);
        {
            // The file and its key exist, as after the first start.
            TRegistry r;
            // The scope closes this registry object again before the form opens the store.
            r.setRootKey(RootKey::HKEY_CLASSES_ROOT);
            QVERIFY(r.OpenKey("Granolux", true));
        }
        // Values other than 0 that no row enters, so both a changed and a reset setting would be
        // noticed.
        program_->context.AppSettings.LoggingInterval = 7;
        program_->context.AppSettings.ScaleInterval = Real48::fromDouble(4);
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        form->ebLoggingInterval->setText(logging);
        form->ebScaleInterval->setText(scale);
        // Taken after the boxes are filled and right before the click, so any difference in the
        // bytes comes from the save alone.
        const std::string before = test::readFileBytes(storePath_.toStdString());
        form->btSave->click();

        // Comparing the whole list also proves that there is exactly one message, not one for each
        // value after the bad one.
        QCOMPARE(dialogs_->texts(), std::vector<std::string>{message.toStdString()});
        QCOMPARE(initscale_.calls, 0);
        QVERIFY(form->isVisible());
        // A save that fails changes nothing: not the file, not the settings in force.
        QCOMPARE(test::readFileBytes(storePath_.toStdString()), before);
        QCOMPARE(program_->context.AppSettings.LoggingInterval, 7);
        QCOMPARE(program_->context.AppSettings.ScaleInterval, Real48::fromDouble(4));
        // The capacities, the baud rate and the alarms come before the intervals in the order of
        // the save. They are good values, yet they must not be taken over when a later one is
        // refused.
        QVERIFY(program_->context.AppSettings.Silo(8).Capacity.empty());
        QVERIFY(program_->context.AppSettings.ScaleBaudRate.empty());
        QVERIFY(!program_->context.AppSettings.Silo(5).AlarmEnabled);
        QCOMPARE(stored().count("Silo8Capacity"), std::size_t(0));

        // Corrected, the same window saves.
        form->ebLoggingInterval->setText("30");
        form->ebScaleInterval->setText("2");
        form->btSave->click();
        // Still the one message from the first attempt: the second save is silent. The count of
        // Initscale calls likewise covers both attempts, so 1 means it ran for the good save only.
        QCOMPARE(dialogs_->shown.size(), std::size_t(1));
        QCOMPARE(initscale_.calls, 1);
        QVERIFY(!form->isVisible());
        QCOMPARE(program_->context.AppSettings.LoggingInterval, 30);
        QCOMPARE(openStore()->ReadFloat("ScaleInterval"), 2.0);
    }

    void aSaveIsOneReplacementOfTheFile_data() {
        QTest::addColumn<QString>("loggingInterval");
        QTest::addColumn<bool>("completes");
        QTest::newRow("whole save") << "60" << true;
        QTest::newRow("stopped by the logging interval") << "sixty" << false;
        // (A stopped save replaces nothing: its file stays as it was.)
    }

    // A kill can leave the old settings or the new ones, never a mix: one rename per save,
    // also for a save that a bad value stops (what came before it is stored).
    void aSaveIsOneReplacementOfTheFile() {
        QFETCH(QString, loggingInterval);
        QFETCH(bool, completes);
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        form->ebLoggingInterval->setText(loggingInterval);
        {
            // The file and its key exist, as after the first start.
            TRegistry r;
            // Done before the recorder is set, so that the file replacement this causes is not
            // counted with those of the save.
            r.setRootKey(RootKey::HKEY_CLASSES_ROOT);
            QVERIFY(r.OpenKey("Granolux", true));
        }
        test::RecordingFileOps ops;
        // Sends the program's file operations to the recorder, for everything in the process. It
        // is set back right after the click, before the first check, because a failing check
        // leaves the function at once and would leave a pointer to a destroyed local behind.
        io::setFileOps(&ops);
        form->btSave->click();
        io::setFileOps(nullptr);
        int renames = 0;
        for (const auto& e : ops.events) {
            renames += e.op == "rename" ? 1 : 0;
        }
        // Filling all boxes makes the save write 58 values, yet the file is replaced once, not 58
        // times. A stopped save does not get as far as a rename.
        QCOMPARE(renames, completes ? 1 : 0);
        QCOMPARE(form->isVisible(), !completes);
        QCOMPARE(stored().count("Silo8Capacity"), std::size_t(completes ? 1 : 0));
    }

    void folderSyncFailureIsToldAfterTheSave() {
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        test::RecordingFileOps ops;
        // Only the sync of the folder fails. It comes after the new file has taken its place, so
        // the settings are already complete and merely not certain to survive a power cut.
        ops.failFolderSyncs = EIO;
        io::setFileOps(&ops);
        form->btSave->click();
        io::setFileOps(nullptr);
        // The save went through whole: the window closed, the line settings re-applied.
        QVERIFY(!form->isVisible());
        QCOMPARE(initscale_.calls, 1);
        QCOMPARE(stored().at("Silo8Capacity").data, std::string("\"8000\""));
        // The user is told even so, but this message does not count as a failed save: the window
        // closes and the line settings are applied.
        QCOMPARE(dialogs_->texts().size(), std::size_t(1));
        QVERIFY2(dialogs_->texts()[0].find("could not be synced") != std::string::npos,
                 dialogs_->texts()[0].c_str());
    }

    void refusedWriteStopsTheSave() {
        // A store no one can write: its folder is a plain file.
        QFile blocker(dir_->filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Set after init() has built the program, so this relies on the variable being read when
        // the store is used and not just once at the start. The next init() sets it again.
        qputenv("GRANOLUX_REGISTRY", dir_->filePath("not-a-folder/registry.reg").toLocal8Bit());
        program_->context.AppSettings.Silo(1).Name = "before";
        program_->context.AppSettings.LoggingInterval = 7;
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        form->btSave->click();

        QCOMPARE(dialogs_->texts().size(), std::size_t(1));
        // ScaleMakeModel is the first value in the order of the save, so the message names it.
        const std::string prefix = "Failed to set data for 'ScaleMakeModel': ";
        // The reason after the prefix comes from the system, so the test asks only that there is
        // one.
        QVERIFY2(dialogs_->texts()[0].rfind(prefix, 0) == 0 &&
                     dialogs_->texts()[0].size() > prefix.size(),
                 dialogs_->texts()[0].c_str());
        QVERIFY(form->isVisible());
        QCOMPARE(initscale_.calls, 0);
        // Nothing of the save is in force.
        QVERIFY(program_->context.AppSettings.ScaleMakeModel.empty());
        QVERIFY(program_->context.AppSettings.ScalePort.empty());
        QCOMPARE(program_->context.AppSettings.Silo(1).Name, std::string("before"));
        QVERIFY(!program_->context.AppSettings.Silo(1).Enabled);
        QCOMPARE(program_->context.AppSettings.LoggingInterval, 7);
        QVERIFY(!QFile::exists(dir_->filePath("not-a-folder/registry.reg")));
    }

    // A full disk: the box tells it, the file keeps the settings it had and the program runs
    // on them, not on the ones that were not stored.
    void diskFullSaveChangesNothing() {
        {
            // Gives the store a value, so that the comparison of the bytes would notice a file
            // that was emptied as well as one that was partly written.
            TRegistry r;
            r.setRootKey(RootKey::HKEY_CLASSES_ROOT);
            QVERIFY(r.OpenKey("Granolux", true));
            r.WriteString("Silo1Name", "before");
        }
        program_->context.AppSettings.Silo(1).Name = "before";
        const std::string before = test::readFileBytes(storePath_.toStdString());
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        test::RecordingFileOps ops;
        // Every write made during the click fails with the error for a full disk, while the files
        // made before it are real.
        ops.failWrites = ENOSPC;
        io::setFileOps(&ops);
        form->btSave->click();
        io::setFileOps(nullptr);
        QCOMPARE(dialogs_->texts().size(), std::size_t(1));
        QVERIFY2(dialogs_->texts()[0].find("No space left on device") != std::string::npos,
                 dialogs_->texts()[0].c_str());
        QVERIFY(form->isVisible());
        QCOMPARE(initscale_.calls, 0);
        QCOMPARE(test::readFileBytes(storePath_.toStdString()), before);
        // The form held Silo name 1 at this moment. The program keeps running on the name from the
        // store, so memory and file still agree.
        QCOMPARE(program_->context.AppSettings.Silo(1).Name, std::string("before"));
        QVERIFY(program_->context.AppSettings.ScaleMakeModel.empty());
        QCOMPARE(program_->context.AppSettings.LoggingInterval, 0);
    }

    void failingInitscaleKeepsTheSavedValues() {
        // The hook runs after the file has been replaced and the settings have been taken over, so
        // this is the one failure here that comes too late to undo the save.
        initscale_.failWith = [] { throw Exception("Port busy"); };
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        form->btSave->click();
        // The handler puts a full stop behind the text of the exception, which has none.
        QCOMPARE(dialogs_->texts(), std::vector<std::string>{"Port busy."});
        QCOMPARE(initscale_.calls, 1);
        // The window closes only after Initscale has returned, so the user can change the port and
        // try again.
        QVERIFY(form->isVisible());
        // Every value reached the file although the save did not finish.
        const auto values = stored();
        QCOMPARE(values.size(), alwaysWritten().size() + 4);
        QCOMPARE(openStore()->ReadFloat("ScaleInterval"), 1.5);
        QCOMPARE(program_->context.AppSettings.ScaleInterval, Real48::fromDouble(1.5));
    }

    // The store and the memory disagree on purpose here: both alarms are armed in the file, but
    // only silo 4 is armed in memory. A form that read the file would show silo 3 as armed, and
    // its save would arm an alarm that has already gone off.
    void alarmClearedInMemoryIsShownAndSavedCleared() {
        {
            TRegistry r;
            r.setRootKey(RootKey::HKEY_CLASSES_ROOT);
            r.OpenKey("Granolux", true);
            r.WriteBool("Silo3AlarmEnabled", true);
            r.WriteBool("Silo4AlarmEnabled", true);
        }
        // The low-level alarm of silo 3 went off and disarmed it; silo 4 is still armed.
        program_->context.AppSettings.Silo(3).AlarmEnabled = false;
        program_->context.AppSettings.Silo(4).AlarmEnabled = true;
        auto form = makeForm();
        form->show();
        QVERIFY(!form->ckSilo3AlarmEnabled->isChecked());
        QVERIFY(form->ckSilo4AlarmEnabled->isChecked());
        form->btSave->click();
        // Silo 3 goes from 1 to 0 in the file, so a cleared box is written out and the old value
        // is not left standing.
        QCOMPARE(stored().at("Silo3AlarmEnabled").data, std::string("dword:00000000"));
        QCOMPARE(stored().at("Silo4AlarmEnabled").data, std::string("dword:00000001"));
        QVERIFY(!openStore()->ReadBool("Silo3AlarmEnabled"));
        QVERIFY(!program_->context.AppSettings.Silo(3).AlarmEnabled);
        QVERIFY(program_->context.AppSettings.Silo(4).AlarmEnabled);
    }

    // Closing by the frame or Escape: unchanged closes at once; with changes the user is
    // asked, and only Save saves.
    void closingWithAndWithoutChanges_data() {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("escape"); // else the frame's close
        // Held as an int so that the column needs no registration of the enum as a Qt type.
        QTest::addColumn<int>("answer");  // DialogButton, when asked
        QTest::addColumn<bool>("open");   // still open afterwards
        QTest::addColumn<bool>("saved");
        const int save = int(DialogButton::Save);
        const int discard = int(DialogButton::Discard);
        const int cancel = int(DialogButton::Cancel);
        // The unchanged rows also queue an answer, and it is Cancel: if the form did ask, the
        // window would stay open and the row would fail.
        QTest::newRow("unchanged, frame") << false << false << cancel << false << false;
        QTest::newRow("unchanged, escape") << false << true << cancel << false << false;
        QTest::newRow("changed, discard") << true << false << discard << false << false;
        QTest::newRow("changed, cancel") << true << false << cancel << true << false;
        QTest::newRow("changed, escape, cancel") << true << true << cancel << true << false;
        QTest::newRow("changed, save") << true << false << save << false << true;
    }
    void closingWithAndWithoutChanges() {
        QFETCH(bool, edit);
        QFETCH(bool, escape);
        QFETCH(int, answer);
        QFETCH(bool, open);
        QFETCH(bool, saved);
        // Gives the form something to show, so the rows also prove that filled boxes do not count
        // as changes by themselves.
        program_->context.AppSettings.Silo(1).Name = "kept";
        program_->context.AppSettings.Silo(2).Enabled = true;
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // A second filling (as after a box closes) is no change of the user's.
        form->FormActivate();
        if (edit) {
            fillEverything(*form);
        }
        // Queued before closing, because the question is asked and answered inside the call that
        // closes the window.
        dialogs_->answers.push_back(DialogButton(answer));
        // A QDialog handles Escape by rejecting and the frame by a close event. These are two
        // separate paths, and both must ask.
        if (escape) {
            QTest::keyClick(form.get(), Qt::Key_Escape);
        } else {
            form->close();
        }
        QCOMPARE(form->isVisible(), open);
        if (!edit) {
            QVERIFY(dialogs_->shown.empty());
        } else {
            QCOMPARE(dialogs_->shown.size(), std::size_t{1});
            const DialogRequest& asked = dialogs_->shown[0];
            QVERIFY(asked.kind == DialogKind::Confirmation);
            QCOMPARE(asked.buttons,
                     (std::vector<DialogButton>{DialogButton::Save, DialogButton::Discard,
                                                DialogButton::Cancel}));
            QVERIFY(QString::fromStdString(asked.text).contains("Save the changes?"));
        }
        QCOMPARE(initscale_.calls, saved ? 1 : 0);
        // No store file exists at the start, so it stays empty unless the save ran.
        QCOMPARE(stored().empty(), !saved);
        QCOMPARE(program_->context.AppSettings.Silo(1).Name,
                 std::string(saved ? "Silo name 1" : "kept"));
        // Discard leaves the edits in the boxes of the closed window, so the form still reports
        // them; only a save makes the boxes and the settings agree again.
        QCOMPARE(form->HasUnsavedChanges(), edit && !saved);
    }

    // A save that fails after "Save" leaves the window open with the user's edits.
    void closingWithAFailingSave() {
        auto form = makeForm();
        form->show();
        fillEverything(*form);
        // Not a whole number, so the save started by the answer is bound to fail.
        form->ebLoggingInterval->setText("soon");
        dialogs_->answers.push_back(DialogButton::Save);
        form->close();
        // The close has to be called off when its save fails; otherwise the edits would be lost
        // although the user chose to keep them.
        QVERIFY(form->isVisible());
        QCOMPARE(dialogs_->shown.size(), std::size_t{2}); // the question, then the failure
        QVERIFY(dialogs_->shown[1].kind == DialogKind::Error);
        QCOMPARE(form->ebLoggingInterval->text(), QString("soon"));
    }

    // The whole window, Save included, fits the available screen area below a title bar; the
    // width's factor is kept wherever it fits, else the controls fill the side that runs out.
    void fitsTheScreen_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // True where the factor that the width asks for also fits the height, so the form must
        // look the same as one built without a height.
        QTest::addColumn<bool>("keeps");
        QTest::newRow("1280x800") << 1280 << 800 << false;
        QTest::newRow("1280x720") << 1280 << 720 << false;
        // 2560x1600 at 200 %: Qt gives the area in device-independent pixels, a panel off it.
        QTest::newRow("2560x1600 at 200 %") << 1280 << 800 << false;
        QTest::newRow("2560x1600 at 200 %, panel") << 1280 << 768 << false;
        QTest::newRow("1280x1024") << 1280 << 1024 << true;
        QTest::newRow("1024x768") << 1024 << 768 << true;
        // At 5/4 the lower edge of btSave lies at (409 + 38) * 1.25 = 558.75, which leaves room
        // for a title bar within 600.
        QTest::newRow("800x600") << 800 << 600 << true;
        QTest::newRow("1600x1200") << 1600 << 1200 << true;
        // At 5/2 the lower edge of btSave would lie at 447 * 2.5 = 1117.5. That is within the 1200
        // of the row above but far beyond 900, so a smaller factor is needed.
        QTest::newRow("1600x900") << 1600 << 900 << false;
        QTest::newRow("720x1600, narrow") << 720 << 1600 << true;
        QTest::newRow("800x2000, the width limits") << 801 << 2000 << true;
    }
    void fitsTheScreen() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, keeps);
        // The height given is the whole available area, and the title bar takes its share of it
        // before the form is measured.
        const int room = height - SetupTitleBarAllowance;
        auto form = std::make_unique<TfmSetup>(program_->context, initscale_.hook(), nullptr, width,
                                               height);
        // Built without a height, so this one is scaled by the width alone and serves as the
        // measure for the other.
        auto byWidth = makeForm(width);
        QVERIFY2(form->width() <= width && form->height() <= room,
                 qPrintable(QString("%1x%2").arg(form->width()).arg(form->height())));
        const QRect area(0, 0, width, room);
        QRect extent;
        // Only direct children have positions in the form's own coordinates; those inside a group
        // box are relative to the box. Checking the boxes is enough for their contents as far as
        // the window's edge is concerned.
        for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QVERIFY2(area.contains(w->geometry()), qPrintable(w->objectName()));
            extent |= w->geometry();
        }
        QVERIFY(area.contains(form->btSave->geometry()));
        if (keeps) {
            QCOMPARE(form->btSave->geometry(), byWidth->btSave->geometry());
            QCOMPARE(form->font().pixelSize(), byWidth->font().pixelSize());
        } else {
            // As large as fits: the controls reach within 2 % of the side that runs out.
            const double used =
                std::max(double(extent.right() + 1) / width, double(extent.bottom() + 1) / room);
            // QRect gives the last pixel inside as right and bottom, hence the + 1 above. The
            // larger of the two shares belongs to the side that limits the form. Without this
            // check a form shrunk far too much would pass, since it fits as well.
            QVERIFY2(used > 0.97, qPrintable(QString::number(used)));
            QVERIFY(form->font().pixelSize() < byWidth->font().pixelSize());
        }
    }

    // The window becomes active again when a box of the program over it closes: edit texts and
    // matching selections are set anew, ticks are only added.
    void reactivationAfterAMessageBox() {
        // Sets a matching value for some groups and leaves others unset, the parity for one,
        // because the two cases behave differently when the form is filled again.
        program_->context.AppSettings.ScalePort = "1";
        program_->context.AppSettings.ScaleMakeModel = "KUBOTA KL-D1000";
        program_->context.AppSettings.Silo(1).Enabled = true;
        program_->context.AppSettings.Silo(1).Name = "Silo A";
        program_->context.AppSettings.Silo(1).AlarmEnabled = true;
        program_->context.AppSettings.LoggingInterval = 15;
        auto form = makeForm();
        form->show();
        form->activateWindow();
        // Waits for the window system, which delivers the activation later; edits made before it
        // would be overwritten by the first filling instead of the second one this test is about.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        // The edits go against the settings in each way that matters: changed texts, a tick taken
        // away, a tick added, another port, and a parity where the settings have none.
        form->ebSilo1Name->setText("typed, not saved");
        form->cbScaleMakeModel->setEditText("typed model");
        form->ebLoggingInterval->setText("99");
        form->ckSilo1Enabled->setChecked(false);
        form->ckSilo2Enabled->setChecked(true);
        form->rbCom2->setChecked(true);
        form->rbParityOdd->setChecked(true);
        // Meanwhile the low-level alarm of silo 1 goes off.
        program_->context.AppSettings.Silo(1).AlarmEnabled = false;

        // Any other window that becomes active will do; the form only notices that it lost and
        // regained the activation.
        QWidget box;
        box.setWindowTitle("Low level");
        box.show();
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QVERIFY(!form->isActiveWindow());
        box.close();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        // The typed texts are gone: each edit box is set from the settings again, which still hold
        // the values from before the edits.
        QCOMPARE(form->ebSilo1Name->text(), QString("Silo A"));
        QCOMPARE(form->ebLoggingInterval->text(), QString("15"));
        // Silo 1 is enabled in the settings, so its tick returns. Silo 2 is not, but filling never
        // takes a tick away, so the user's own tick stays.
        QVERIFY(form->ckSilo1Enabled->isChecked());
        QVERIFY(form->ckSilo2Enabled->isChecked());
        // The port setting 1 matches a button, so COM1 is selected again. The parity setting is
        // empty and matches none, so the choice of Odd remains.
        QVERIFY(form->rbCom1->isChecked());
        QVERIFY(!form->rbCom2->isChecked());
        QVERIFY(form->rbParityOdd->isChecked());
        // The alarm is already off in memory, but for the same reason the box keeps the tick from
        // the first filling.
        QVERIFY(form->ckSilo1Alarmenabled->isChecked());
        // Filling again must not add the two models a second time.
        QCOMPARE(form->cbScaleMakeModel->count(), 2);
        QCOMPARE(form->cbScaleMakeModel->currentText(), QString("KUBOTA KL-D1000"));
    }
};

// Makes a main() with a QApplication, which widgets need. The class with Q_OBJECT is defined in
// this source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
