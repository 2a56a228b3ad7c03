// LoadSettings over a real store file: the value table in its order, the guards on flags and
// numbers, the unguarded texts that stop the load, and the root that InitProgram chooses.
#include "core/ProgramContext.h"
#include "core/Settings.h"
#include "platform/base/SystemFacts.h"
#include "platform/registry/RegParser.h"
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryTestSupport.h"
#include "support/RecordingDialogs.h"

#include <QTest>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace granolux;
using granolux::test::TemporaryRegistry;

namespace {

const std::string head = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n";

// Stands in for the system so that a test picks the platform and the working directory. Both are
// read from the public fields at the moment of the call, so a change takes effect after the object
// has been handed over.
class FakeFacts : public SystemFacts {
public:
    int platform = VER_PLATFORM_WIN32_NT;
    std::string directory = "/srv/site";
    int PlatformId() const override { return platform; }
    std::string CurrentDirectory() const override { return directory; }
};

// Reads the same root that the header text above writes to. A test that passed another root would
// find no key.
void load(TAppSettings& settings) {
    LoadSettings(settings, RootKey::HKEY_CLASSES_ROOT);
}

// Turns the outcome of a load into a text that QCOMPARE can print: the message of the exception,
// or an empty string when nothing was raised. Fields set before the exception keep their values,
// so the caller can still look at them.
std::string loadFailure(TAppSettings& settings) {
    try {
        load(settings);
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

// The expected values are spelled out here instead of being compared with a fresh TAppSettings, so
// a changed default shows up as a failure too.
bool startUpValues(const TAppSettings& s) {
    bool same = s.ScaleMakeModel.empty() && s.ScalePort.empty() && s.ScaleBaudRate.empty() &&
                s.ScaleParity.empty() && s.ScaleDataBits.empty() && !s.RemoteDialIn &&
                s.RemoteDialInPhoneNumber.empty() && s.ScaleInterval.toDouble() == 0.0 &&
                s.LoggingInterval == 0 && !s.LoggingEnabled;
    // Silos are numbered from 1 to 8 in Silo(n). The result is gathered with &&, so one differing
    // field in one silo makes the whole answer false.
    for (int n = 1; n <= 8; ++n) {
        const TSiloSettings& silo = s.Silo(n);
        same = same && !silo.Enabled && silo.ID.empty() && silo.Capacity.empty() &&
               silo.LowLevel.empty() && silo.Name.empty() && !silo.AlarmEnabled;
    }
    return same;
}

// Every field, for comparing two loads.
QStringList fields(const TAppSettings& s) {
    // The interval is written with 17 significant digits, enough for two different doubles to give
    // different texts. As a string list, a mismatch is reported by QCOMPARE with its index.
    QStringList out{QString::fromStdString(s.ScaleMakeModel),
                    QString::fromStdString(s.ScalePort),
                    QString::fromStdString(s.ScaleBaudRate),
                    QString::fromStdString(s.ScaleParity),
                    QString::fromStdString(s.ScaleDataBits),
                    QString::number(s.RemoteDialIn),
                    QString::fromStdString(s.RemoteDialInPhoneNumber),
                    QString::number(s.ScaleInterval.toDouble(), 'g', 17),
                    QString::number(s.LoggingInterval),
                    QString::number(s.LoggingEnabled)};
    for (const TSiloSettings& silo : s.Silos) {
        out << QString::number(silo.Enabled) << QString::fromStdString(silo.ID)
            << QString::fromStdString(silo.Capacity) << QString::fromStdString(silo.LowLevel)
            << QString::fromStdString(silo.Name) << QString::number(silo.AlarmEnabled);
    }
    return out;
}

} // namespace

// Slots whose names end in _data supply the rows for the slot of the same name without the suffix,
// which Qt Test then runs once per row.
class TestLoadSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void firstStartCreatesTheKeyEmpty();
    void regedit4Export();
    void utf16ExportLoadsTheSame();
    void edgeCaseFile();
    void flags_data();
    void flags();
    void loggingEnabled_data();
    void loggingEnabled();
    void scaleInterval_data();
    void scaleInterval();
    void guardedRowsKeepTheirValue();
    void textOfAnotherKindKeepsItsValueAndTheRestLoads();
    void valueWrittenAsScaleportReadAsScalePort();
    void rootFromThePlatform_data();
    void rootFromThePlatform();
    void storeThatCannotBeOpened();
    void fileThatCannotBeWrittenStillLoads();
    void unparsableFile();

private:
    // Each test loads into settings of its own, at their start-up values.
    TAppSettings AppSettings;
};

// Qt Test calls this before each test function and before each data row, so nothing loaded by one
// row is still in the fields for the next. A test that loads twice must reset the settings itself.
void TestLoadSettings::init() {
    AppSettings = TAppSettings{};
}

// With no file present, the load has to leave a store behind that holds the one key and no values,
// while the settings stay at their start-up state.
void TestLoadSettings::firstStartCreatesTheKeyEmpty() {
    TemporaryRegistry store;
    QVERIFY(!store.exists());
    load(AppSettings);
    QVERIFY(startUpValues(AppSettings));
    RegistryStore file;
    reg::ParseProblem problem;
    // The file is parsed directly here, which checks what is on disk and not what a registry
    // object may hold in memory.
    QVERIFY(reg::parseRegFile(store.read(), file, problem));
    QCOMPARE(file.keys().size(), std::size_t{1});
    QCOMPARE(file.keys()[0].path, std::string("HKEY_CLASSES_ROOT\\Granolux"));
    QVERIFY(file.keys()[0].values.empty());
}

// Checks the fields against values written out by hand, so that utf16ExportLoadsTheSame can use
// this load as its reference.
void TestLoadSettings::regedit4Export() {
    TemporaryRegistry store;
    QVERIFY(store.write(test::fixture("granolux-regedit4.reg")));
    load(AppSettings);
    const TAppSettings& s = AppSettings;
    QCOMPARE(s.ScaleMakeModel, std::string("GEDGE GS1650"));
    QCOMPARE(s.ScalePort, std::string("2"));
    QCOMPARE(s.ScaleBaudRate, std::string("4800"));
    QCOMPARE(s.ScaleParity, std::string("EVEN"));
    QCOMPARE(s.ScaleDataBits, std::string("7"));
    QCOMPARE(s.RemoteDialInPhoneNumber, std::string("0,5551234"));
    QCOMPARE(s.RemoteDialIn, true);
    QCOMPARE(s.ScaleInterval.toDouble(), 2.5);
    QCOMPARE(s.LoggingInterval, 60);
    QCOMPARE(s.LoggingEnabled, true);
    // The arrays count from 0 and the silos from 1, so silo n is compared with element n - 1.
    const bool enabled[] = {true, true, false, true, false, true, false, false};
    const bool alarm[] = {false, true, false, false, false, true, false, false};
    // The quotes and the backslash are escaped in the file and must come back plain; silo 5 covers
    // a name that is empty.
    const char* names[] = {"North \"A\"", "South\\East", "Wheat", "Barley", "",
                           "Oats",        "Rye",         "Maize"};
    for (int n = 1; n <= 8; ++n) {
        const TSiloSettings& silo = s.Silo(n);
        QCOMPARE(silo.Enabled, enabled[n - 1]);
        QCOMPARE(silo.AlarmEnabled, alarm[n - 1]);
        // The texts differ from silo to silo, for example "03", "3000" and "300" for silo 3, so a
        // value read into the wrong silo or the wrong field cannot pass.
        QCOMPARE(silo.ID, "0" + std::to_string(n));
        QCOMPARE(silo.Capacity, std::to_string(n * 1000));
        QCOMPARE(silo.LowLevel, std::to_string(n * 100));
        QCOMPARE(silo.Name, std::string(names[n - 1]));
    }
}

void TestLoadSettings::utf16ExportLoadsTheSame() {
    TemporaryRegistry store;
    QVERIFY(store.write(test::fixture("granolux-regedit4.reg")));
    load(AppSettings);
    const QStringList fromRegedit4 = fields(AppSettings);
    // This reset is needed because a flag or number that cannot be read keeps its old value.
    // Without it, results of the first load could hide a row missing from the second.
    AppSettings = TAppSettings{};
    QVERIFY(store.write(test::fixture("granolux-regedit5-utf16.reg")));
    load(AppSettings);
    QCOMPARE(fields(AppSettings), fromRegedit4);
    // A file that fails to parse raises nothing, so the recorded problem is checked as well.
    QVERIFY(RegistryLoadProblem().empty());
}

void TestLoadSettings::edgeCaseFile() {
    TemporaryRegistry store;
    QVERIFY(store.write(test::fixture("granolux-edge-cases.reg")));
    load(AppSettings);
    const TAppSettings& s = AppSettings;
    QCOMPARE(s.ScaleMakeModel, std::string("KUBOTA KL-D1000"));
    QCOMPARE(s.Silo(1).Name, std::string("Line\nbreak")); // hex(1), cut at its NUL
    QCOMPARE(s.Silo(2).Name, std::string("%HOME%"));      // hex(2), not expanded
    QCOMPARE(s.Silo(3).Name, std::string());              // hex(0) without data
    // The number goes through the 48-bit format on its way in, which leaves this neighbour of 0.3,
    // the same one that the scaleInterval rows expect.
    QCOMPARE(s.ScaleInterval.toDouble(), 0.3000000000001819);
    QCOMPARE(s.Silo(4).Enabled, true);  // dword 5
    QCOMPARE(s.Silo(5).Enabled, false); // text "1"
    QCOMPARE(s.LoggingEnabled, false);  // "True"
    QCOMPARE(s.ScalePort, std::string());
}

// A dword that is not zero counts as set, so 5 gives true. Text, plain binary and a dword of five
// bytes are refused, and the flag stays at its start-up value of false.
void TestLoadSettings::flags_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("dword 5") << QByteArray("\"Silo4Enabled\"=dword:00000005") << true;
    QTest::newRow("dword 1") << QByteArray("\"Silo4Enabled\"=dword:00000001") << true;
    QTest::newRow("dword 0") << QByteArray("\"Silo4Enabled\"=dword:00000000") << false;
    QTest::newRow("text 1") << QByteArray("\"Silo4Enabled\"=\"1\"") << false;
    QTest::newRow("binary 1") << QByteArray("\"Silo4Enabled\"=hex:01,00,00,00") << false;
    QTest::newRow("five-byte dword")
        << QByteArray("\"Silo4Enabled\"=hex(4):01,00,00,00,00") << false;
    // Value names are matched without regard to case.
    QTest::newRow("lower-case name") << QByteArray("\"silo4enabled\"=dword:00000001") << true;
}

void TestLoadSettings::flags() {
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);
    TemporaryRegistry store;
    // The line under test is followed by a flag of the wrong kind and then by a name. Reading
    // "after" proves that neither of the two flags ended the load.
    QVERIFY(store.write(head + line.toStdString() + "\r\n\"Silo4AlarmEnabled\"=\"x\"\r\n" +
                        "\"Silo5Name\"=\"after\"\r\n"));
    QCOMPARE(loadFailure(AppSettings), std::string());
    QCOMPARE(AppSettings.Silo(4).Enabled, enabled);
    // The neighbouring silo must not pick up the flag, which an index off by one would cause.
    QCOMPARE(AppSettings.Silo(3).Enabled, false);
    QCOMPARE(AppSettings.Silo(4).AlarmEnabled, false);
    QCOMPARE(AppSettings.Silo(5).Name, std::string("after")); // the load went on
}

// This setting is a text and not a dword, and it is true for exactly "TRUE". Another case, a
// trailing blank or "1" gives false.
void TestLoadSettings::loggingEnabled_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("TRUE") << QByteArray("\"LoggingEnabled\"=\"TRUE\"") << true;
    QTest::newRow("True") << QByteArray("\"LoggingEnabled\"=\"True\"") << false;
    QTest::newRow("true") << QByteArray("\"LoggingEnabled\"=\"true\"") << false;
    QTest::newRow("1") << QByteArray("\"LoggingEnabled\"=\"1\"") << false;
    QTest::newRow("TRUE with blank") << QByteArray("\"LoggingEnabled\"=\"TRUE \"") << false;
    QTest::newRow("FALSE") << QByteArray("\"LoggingEnabled\"=\"FALSE\"") << false;
    QTest::newRow("empty") << QByteArray("\"LoggingEnabled\"=\"\"") << false;
    // The empty array leaves just a blank line under the key, so the value does not exist.
    QTest::newRow("missing") << QByteArray() << false;
    // The stored data ends with its NUL. It has to be cut off before the comparison, or the text
    // would not equal "TRUE".
    QTest::newRow("TRUE and NUL") << QByteArray("\"LoggingEnabled\"=hex(1):54,52,55,45,00") << true;
}

void TestLoadSettings::loggingEnabled() {
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);
    TemporaryRegistry store;
    QVERIFY(store.write(head + line.toStdString() + "\r\n"));
    load(AppSettings);
    QCOMPARE(AppSettings.LoggingEnabled, enabled);
}

void TestLoadSettings::scaleInterval_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("interval");
    // Writes a double as the eight bytes of a registry binary value, lowest byte first. For 2.5
    // the bit pattern is 0x4004000000000000, so the line ends in 04,40 after six zero bytes.
    const auto binary = [](double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        QByteArray text = "\"ScaleInterval\"=hex:";
        for (int i = 0; i < 8; ++i) {
            // Shifting by 8 * i picks byte i, and the padding keeps two digits per byte, so 4
            // becomes "04".
            text += QByteArray::number((bits >> (8 * i)) & 0xFF, 16).rightJustified(2, '0');
            text += i < 7 ? "," : "";
        }
        return text;
    };
    QTest::newRow("0.3") << binary(0.3) << 0.3000000000001819;
    QTest::newRow("0.5") << binary(0.5) << 0.5;
    QTest::newRow("1") << binary(1) << 1.0;
    QTest::newRow("1.5") << binary(1.5) << 1.5;
    QTest::newRow("2.5") << binary(2.5) << 2.5;
    QTest::newRow("0.1") << binary(0.1) << 0.10000000000002274;
    // Binary data must be eight bytes long to be taken as a double. A shorter value, a dword or a
    // text leaves the interval at 0.
    QTest::newRow("4-byte binary") << QByteArray("\"ScaleInterval\"=hex:00,00,20,40") << 0.0;
    QTest::newRow("dword") << QByteArray("\"ScaleInterval\"=dword:00000002") << 0.0;
    QTest::newRow("text") << QByteArray("\"ScaleInterval\"=\"2.5\"") << 0.0;
    QTest::newRow("missing") << QByteArray() << 0.0;
    // The value is a proper double, but the 48-bit real cannot hold it. The conversion error must
    // stay inside the load and leave the field as it was; the same goes for the NaN in the next
    // row.
    QTest::newRow("beyond the 48-bit range") << binary(1e300) << 0.0;
    QTest::newRow("not a number") << binary(std::numeric_limits<double>::quiet_NaN()) << 0.0;
}

void TestLoadSettings::scaleInterval() {
    QFETCH(QByteArray, line);
    QFETCH(double, interval);
    TemporaryRegistry store;
    // A second value follows the interval, so that a load ended by a bad interval would show as
    // LoggingInterval still at 0 instead of 10.
    QVERIFY(store.write(head + line.toStdString() + "\r\n\"LoggingInterval\"=dword:0000000a\r\n"));
    QCOMPARE(loadFailure(AppSettings), std::string());
    QCOMPARE(AppSettings.ScaleInterval.toDouble(), interval);
    QCOMPARE(AppSettings.LoggingInterval, 10); // the next row is read all the same
}

void TestLoadSettings::guardedRowsKeepTheirValue() {
    // A flag or number that cannot be read leaves the field as it was; a missing text
    // empties its field.
    TemporaryRegistry store;
    // The interval is there but as a text, which makes it unreadable as a number; the other values
    // set below are missing altogether.
    QVERIFY(store.write(head + "\"LoggingInterval\"=\"60\"\r\n"));
    // These differ from the start-up values on purpose: a field that was reset instead of kept
    // would otherwise look the same.
    AppSettings.RemoteDialIn = true;
    AppSettings.Silo(2).Enabled = true;
    AppSettings.Silo(7).AlarmEnabled = true;
    AppSettings.LoggingInterval = 7;
    AppSettings.ScaleInterval = Real48::fromDouble(1.5);
    AppSettings.ScaleMakeModel = "old";
    AppSettings.Silo(3).Name = "old";
    load(AppSettings);
    QCOMPARE(AppSettings.RemoteDialIn, true);
    QCOMPARE(AppSettings.Silo(2).Enabled, true);
    QCOMPARE(AppSettings.Silo(7).AlarmEnabled, true);
    QCOMPARE(AppSettings.LoggingInterval, 7);
    QCOMPARE(AppSettings.ScaleInterval.toDouble(), 1.5);
    // Texts behave differently from flags and numbers: a missing one reads as an empty string and
    // overwrites "old".
    QCOMPARE(AppSettings.ScaleMakeModel, std::string());
    QCOMPARE(AppSettings.Silo(3).Name, std::string());
}

// A text value stored as a dword raises an error that names the value, yet the remaining fields
// are filled by the time the exception reaches the caller. Only the field concerned keeps what it
// had.
void TestLoadSettings::textOfAnotherKindKeepsItsValueAndTheRestLoads() {
    TemporaryRegistry store;
    std::string text = test::fixture("granolux-regedit4.reg");
    const std::string from = "\"Silo2Name\"=\"South\\\\East\"";
    // Stops the test if the fixture no longer holds this line; replace() would throw on a position
    // of npos.
    QVERIFY(text.find(from) != std::string::npos);
    text.replace(text.find(from), from.size(), "\"Silo2Name\"=dword:00000002");
    QVERIFY(store.write(text));

    // A marker that is neither empty nor in the file, so that a kept value can be told from a
    // blanked one and from a loaded one.
    AppSettings.Silo(2).Name = "start-up value";
    QCOMPARE(loadFailure(AppSettings), std::string("Invalid data type for 'Silo2Name'"));
    const TAppSettings& s = AppSettings;
    QCOMPARE(s.ScaleMakeModel, std::string("GEDGE GS1650"));
    QCOMPARE(s.RemoteDialIn, true);
    QCOMPARE(s.ScaleInterval.toDouble(), 2.5);
    QCOMPARE(s.LoggingInterval, 60);
    QCOMPARE(s.Silo(6).AlarmEnabled, true);
    QCOMPARE(s.Silo(8).LowLevel, std::string("800"));
    QCOMPARE(s.Silo(1).Name, std::string("North \"A\""));
    QCOMPARE(s.Silo(2).Name, std::string("start-up value"));
    // The values after it load: a save cannot blank them.
    QCOMPARE(s.Silo(3).Name, std::string("Wheat"));
    QCOMPARE(s.Silo(8).Name, std::string("Maize"));
    QCOMPARE(s.LoggingEnabled, true);
}

void TestLoadSettings::valueWrittenAsScaleportReadAsScalePort() {
    TemporaryRegistry store;
    {
        // The inner scope ends the writer's life before the load opens the same store.
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        // The store is new and has no key yet, so the key must be created here; true asks for
        // that.
        QVERIFY(registry.OpenKey("Granolux", true));
        registry.WriteString("Scaleport", "3");
    }
    load(AppSettings);
    QCOMPARE(AppSettings.ScalePort, std::string("3"));
}

void TestLoadSettings::rootFromThePlatform_data() {
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("model");
    QTest::newRow("NT family") << VER_PLATFORM_WIN32_NT << "in classes root";
    // Any number other than VER_PLATFORM_WIN32_NT would do here; it must lead to the local machine
    // root.
    QTest::newRow("other platform") << 1 << "in local machine";
}

void TestLoadSettings::rootFromThePlatform() {
    QFETCH(int, platform);
    QFETCH(QString, model);
    TemporaryRegistry store;
    // Both roots hold the same key and value name with different texts, so the model that is
    // loaded tells which root was read.
    QVERIFY(store.write("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n"
                        "\"ScaleMakeModel\"=\"in classes root\"\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Granolux]\r\n"
                        "\"ScaleMakeModel\"=\"in local machine\"\r\n"));
    FakeFacts facts;
    facts.platform = platform;
    test::RecordingDialogs dialogs;
    ProgramContext program(dialogs, facts, "granolux");
    // InitProgram has to come before LoadSettings, because it chooses the root from the platform.
    program.InitProgram();
    QCOMPARE(program.DataDirectory, std::string("/srv/site/"));
    program.LoadSettings();
    QCOMPARE(QString::fromStdString(program.AppSettings.ScaleMakeModel), model);

    // The directory is asked for again on the second call, and a slash is appended whether or not
    // one is there, which turns "/" into "//".
    facts.directory = "/";
    program.InitProgram();
    QCOMPARE(program.DataDirectory, std::string("//"));
}

void TestLoadSettings::storeThatCannotBeOpened() {
    TemporaryRegistry store;
    // No folder can be made under /proc, not even by root, so the store can be neither opened nor
    // created there.
    qputenv("GRANOLUX_REGISTRY", "/proc/granolux-no-such-folder/registry.reg");
    // The load raises nothing but still empties the texts, so "old" must be gone for the start-up
    // check to hold.
    AppSettings.ScaleMakeModel = "old";
    QCOMPARE(loadFailure(AppSettings), std::string());
    QVERIFY(startUpValues(AppSettings));
}

// A file that may be read but not written loads: the load opens it for reading only.
void TestLoadSettings::fileThatCannotBeWrittenStillLoads() {
    TemporaryRegistry store;
    QVERIFY(store.write(test::fixture("granolux-regedit4.reg")));
    // Root ignores permission bits, so the check has to run without privileges to mean anything.
    // The function passed in reports by its return value, since the QVERIFY macros return without
    // one and do not fit here.
    const std::string failure = test::runWithoutPrivileges(store.folder(), [&]() -> std::string {
        // The folder is locked along with the file, so that no new file can be put in its place
        // either.
        if (::chmod(store.path().c_str(), 0444) != 0 || ::chmod(store.folder().c_str(), 0555) != 0) {
            return "chmod failed";
        }
        TAppSettings settings;
        // The outcome is stored first, so that the folder gets its write permission back before
        // any of the returns below.
        const std::string raised = loadFailure(settings);
        ::chmod(store.folder().c_str(), 0755);
        if (!raised.empty()) {
            return "the load raised " + raised;
        }
        if (settings.ScaleMakeModel != "GEDGE GS1650" || settings.Silo(8).Name != "Maize" ||
            !settings.LoggingEnabled) {
            return "the settings were not loaded (model '" + settings.ScaleMakeModel + "')";
        }
        return {};
    });
    QVERIFY2(failure.empty(), failure.c_str());
}

void TestLoadSettings::unparsableFile() {
    TemporaryRegistry store;
    const std::string broken = head + "\"ScaleMakeModel\"=\"GEDGE GS1650\"\r\nnot a value\r\n";
    QVERIFY(store.write(broken));
    QCOMPARE(loadFailure(AppSettings), std::string());
    QVERIFY(startUpValues(AppSettings));
    // The load raises no exception for this; the reason is kept for RegistryLoadProblem, with the
    // path and the line in it.
    const std::string problem = RegistryLoadProblem();
    QVERIFY2(problem.find(store.path()) != std::string::npos, problem.c_str());
    QVERIFY2(problem.find("line 5") != std::string::npos, problem.c_str());
    // The load must not replace the file it failed to parse, or the values still in it would be
    // lost.
    QCOMPARE(store.read(), broken);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLoadSettings)
#include "test_load_settings.moc"
