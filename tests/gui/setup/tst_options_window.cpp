// The Options window: it shows the options, OK stores them and the adapter chosen for a COM
// name in the port map, Cancel stores nothing, and the arguments line gives back exactly the
// arguments it was made from.
#include "core/OptionsStore.h"
#include "gui/setup/OptionsWindow.h"

#include "platform/registry/RegistryTestSupport.h"
#include "support/TestProgram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

using namespace granolux;
using granolux::test::TemporaryRegistry;
using granolux::test::TestProgram;

namespace {

// Drives the options dialog the way a user does: each window test prepares an OptionsFixture,
// opens TfmOptions on a local TOptions, changes the controls and clicks OK or Cancel. The result
// is then read from the TOptions handed in, from a fresh LoadOptions and from the raw store file.
// ready() has to run before the window is built, because it puts the scan of the made-up device
// tree into the hooks. Refusals are recognised by the text of the last recorded dialog. The path
// here is used both to build that tree and to pick and check a port.
const char* adapter = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0";

// One adapter udev has named, without sysfs strings.
DeviceScanContext fakeDevices(const QTemporaryDir& dir) {
    namespace fs = std::filesystem;
    // The context keeps just this path as text, so the QTemporaryDir has to outlive each scan made
    // with it.
    const fs::path root = dir.path().toStdString();
    fs::create_directories(root / "dev/serial/by-id");
    std::ofstream(root / "dev/ttyUSB0");
    // The target is relative to the link's own folder: from dev/serial/by-id, ../../ttyUSB0 is
    // dev/ttyUSB0 inside the tree. The dot in front of adapter matters, because joining an
    // absolute path with / would drop root and name the real /dev.
    fs::create_symlink("../../ttyUSB0", root / (std::string(".") + adapter));
    DeviceScanContext context;
    context.root = root.string();
    context.accessProblem = [](const std::string&) { return std::string(); };
    return context;
}

// A store file and a device tree of their own, and hooks that scan the tree.
struct OptionsFixture {
    // Members are destroyed in reverse order, so the hooks and the program go before the folder
    // and the store they work with.
    TemporaryRegistry registry;
    QTemporaryDir dir;
    TestProgram program;
    OptionsWindowHooks hooks;
    // Returns a bool because QVERIFY leaves its function with a plain return and so cannot stand
    // in one that has a result; callers wrap the call in QVERIFY instead.
    bool ready() {
        if (!registry.valid() || !dir.isValid()) {
            return false;
        }
        hooks.scan = fakeDevices(dir);
        return true;
    }
};

} // namespace

// Qt Test runs each private slot as a test and fills the rows of one from the slot with the same
// name plus _data. The class holds no state, so no row sees the store of another.
class tst_OptionsWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void arguments_data();
    void arguments();
    void okStoresOptionsAndPortMap();
    void cancelStoresNothing();
    void mqttOptions();
    void troubleKindsAndHeartbeat();
    void webOptions_data();
    void webOptions();
};

void tst_OptionsWindow::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << QStringList{"--silo", "%SILO%"};
    QTest::newRow("spaces") << QStringList{"Silo %NAME% low", "x"};
    QTest::newRow("quotes") << QStringList{"say \"hi\"", "\""};
    // An empty argument has to leave a mark in the joined line, or three arguments would come back
    // as two.
    QTest::newRow("empty one") << QStringList{"a", "", "b"};
    QTest::newRow("shell words stay words") << QStringList{"$(id)", ";", "|", "`x`", "*"};
    // No arguments must come back as an empty list, not as a list with one empty string.
    QTest::newRow("none") << QStringList{};
}

void tst_OptionsWindow::arguments() {
    QFETCH(QStringList, arguments);
    std::vector<std::string> list;
    for (const QString& a : arguments) {
        list.push_back(a.toStdString());
    }
    // Only the round trip is fixed here; the quoting in between may change as long as both
    // functions agree on it.
    QCOMPARE(SplitArguments(JoinArguments(list)), list);
}

void tst_OptionsWindow::okStoresOptionsAndPortMap() {
    OptionsFixture fixture;
    QVERIFY(fixture.ready());
    OptionsWindowHooks& hooks = fixture.hooks;
    TOptions options;
    options.AlarmRearm = true;
    options.AlarmRearmMarginPercent = 8;
    // A list, not a flag, so that a second call of the hook would show up in the comparison below.
    std::vector<bool> autostart;
    bool saved = false;
    hooks.autostart = [&](bool on) { autostart.push_back(on); };
    hooks.saved = [&] { saved = true; };
    TfmOptions window(fixture.program.box(), options, RootKey::HKEY_CLASSES_ROOT, hooks);

    QVERIFY(window.ckAlarmRearm->isChecked());
    QCOMPARE(window.sbAlarmRearmMargin->value(), 8.0);
    // The by-id link and the device it points to make one row, not two.
    QCOMPARE(window.tvDevices->topLevelItemCount(), 1);
    QCOMPARE(window.tvDevices->topLevelItem(0)->text(4), QStringLiteral("/dev/ttyUSB0"));
    // cbPorts counts from 0 and COM names from 1, so index 1 is COM2, which starts on /dev/ttyS1.
    QCOMPARE(window.cbPorts[1]->currentText(), QStringLiteral("/dev/ttyS1"));

    window.ckKeepMonitoring->setChecked(true);
    window.ckAutostart->setChecked(true);
    window.ckAlarmCommand->setChecked(true);
    window.ebAlarmCommand->setText(QStringLiteral("/usr/local/bin/page"));
    // The quotes keep the blank inside one argument, so two entries are stored; the placeholders
    // are stored as typed, not filled in.
    window.ebAlarmArguments->setText(QStringLiteral("%SILO% \"%NAME% bin\""));
    window.cbPorts[1]->setCurrentIndex(window.cbPorts[1]->findText(QString::fromLatin1(adapter)));
    window.btOK->click();

    QVERIFY(saved);
    QCOMPARE(autostart, std::vector<bool>{true});
    QVERIFY(options.KeepMonitoring && options.Autostart && options.AlarmCommandEnabled);
    const TOptions stored = LoadOptions(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(stored.KeepMonitoring && stored.Autostart && stored.AlarmRearm);
    QCOMPARE(stored.AlarmCommand, std::string("/usr/local/bin/page"));
    QCOMPARE(stored.AlarmArguments, (std::vector<std::string>{"%SILO%", "%NAME% bin"}));
    QCOMPARE(PortDevicePath(2), std::string(adapter));
    // COM1 stayed on its standard device: the map got no entry for it.
    QVERIFY(!QString::fromStdString(fixture.registry.read()).contains("\"COM1\""));
    // Without an entry, COM n falls back to /dev/ttyS(n-1), here COM1 to ttyS0.
    QCOMPARE(PortDevicePath(1), std::string("/dev/ttyS0"));
}

void tst_OptionsWindow::cancelStoresNothing() {
    OptionsFixture fixture;
    QVERIFY(fixture.ready());
    TOptions options;
    TfmOptions window(fixture.program.box(), options, RootKey::HKEY_CLASSES_ROOT, fixture.hooks);
    window.ckStartMonitoring->setChecked(true);
    // A port is changed as well as an option, since the port map is stored apart from the options.
    window.cbPorts[0]->setCurrentIndex(window.cbPorts[0]->findText(QString::fromLatin1(adapter)));
    window.btCancel->click();
    QVERIFY(!options.StartMonitoring);
    // Stronger than comparing values: neither opening the window nor Cancel may even create the
    // store file.
    QVERIFY(!fixture.registry.exists());
}

void tst_OptionsWindow::mqttOptions() {
    OptionsFixture fixture;
    QVERIFY(fixture.ready());
    TOptions options;
    TfmOptions window(fixture.program.box(), options, RootKey::HKEY_CLASSES_ROOT, fixture.hooks);
    QVERIFY(!window.ckMqttEnabled->isChecked());
    QVERIFY(window.ckMqttDiscovery->isChecked());
    QCOMPARE(window.ebMqttDiscoveryPrefix->text(), QStringLiteral("homeassistant"));

    const QString password = fixture.dir.filePath("mqtt.pw");
    QFile file(password);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("secret\n");
    file.close();
    // The group's read bit is the one thing wrong with this setup, so it alone must cause the
    // refusal.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    window.ckMqttEnabled->setChecked(true);
    window.ebMqttBroker->setText(QStringLiteral("broker.example:1884"));
    window.ebMqttSite->setText(QStringLiteral("north"));
    window.ebMqttUser->setText(QStringLiteral("site7"));
    window.ebMqttPasswordFile->setText(password);
    window.cbMqttProtocol->setCurrentIndex(1);
    window.ckMqttTls->setChecked(true);
    // Clearing the prefix does not store an empty one: after OK it reads homeassistant again.
    window.ebMqttDiscoveryPrefix->setText(QString());

    // A password file its group may read is refused while the window is open: nothing stored.
    window.btOK->click();
    QVERIFY(fixture.program.dialogs.texts().back().find("chmod 600") != std::string::npos);
    QVERIFY(window.isVisible() || !window.result());
    QVERIFY(!options.MqttEnabled);
    QVERIFY(!fixture.registry.exists());

    // Nothing but the file mode changes between the two clicks, so the refused window must have
    // kept its entries.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    window.btOK->click();
    const TOptions stored = LoadOptions(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(stored.MqttEnabled && stored.MqttTls && stored.MqttDiscovery);
    QCOMPARE(stored.MqttBroker, std::string("broker.example:1884"));
    QCOMPARE(stored.MqttSite, std::string("north"));
    QCOMPARE(stored.MqttUser, std::string("site7"));
    QCOMPARE(stored.MqttPasswordFile, password.toStdString());
    QCOMPARE(stored.MqttProtocol, std::string("5"));
    QCOMPARE(stored.MqttDiscoveryPrefix, std::string("homeassistant"));
    QVERIFY(options.MqttEnabled);
    // The password itself is nowhere in the settings file.
    QVERIFY(!QString::fromStdString(fixture.registry.read()).contains("secret"));

    // A broker address that cannot be used is refused too.
    TfmOptions again(fixture.program.box(), options, RootKey::HKEY_CLASSES_ROOT, fixture.hooks);
    // options already has MQTT enabled from the accepted save, and the port here is a word instead
    // of a number.
    again.ebMqttBroker->setText(QStringLiteral("broker.example:http"));
    again.btOK->click();
    QVERIFY(fixture.program.dialogs.texts().back().find("no port from 1 to 65535") != std::string::npos);
    QCOMPARE(LoadOptions(RootKey::HKEY_CLASSES_ROOT).MqttBroker, std::string("broker.example:1884"));
}

void tst_OptionsWindow::troubleKindsAndHeartbeat() {
    OptionsFixture fixture;
    QVERIFY(fixture.ready());
    TOptions options;
    TfmOptions window(fixture.program.box(), options, RootKey::HKEY_CLASSES_ROOT, fixture.hooks);
    // As before: low levels only, until more is chosen.
    QVERIFY(window.ckSendLowLevel->isChecked());
    QVERIFY(!window.ckSendLineLost->isChecked() && !window.ckSendScaleSilent->isChecked() &&
            !window.ckSendLogFailing->isChecked() && !window.ckHeartbeat->isChecked());
    QCOMPARE(window.sbScaleSilentMinutes->value(), 10);
    // Each box is set to the opposite of its default, so options that were never stored could not
    // pass.
    window.ckSendLowLevel->setChecked(false);
    window.ckSendLineLost->setChecked(true);
    window.ckSendScaleSilent->setChecked(true);
    window.sbScaleSilentMinutes->setValue(25);
    window.ckSendLogFailing->setChecked(true);
    window.ckHeartbeat->setChecked(true);
    window.teHeartbeat->setTime(QTime(6, 45));
    window.btOK->click();
    const TOptions stored = LoadOptions(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(!stored.SendLowLevel && stored.SendLineLost && stored.SendScaleSilent &&
            stored.SendLogFailing && stored.Heartbeat);
    QCOMPARE(stored.ScaleSilentMinutes, 25);
    // The time is stored as text with a two-digit hour: 6:45 becomes 06:45.
    QCOMPARE(stored.HeartbeatTime, std::string("06:45"));
    QCOMPARE(options.HeartbeatTime, std::string("06:45"));
}

void tst_OptionsWindow::webOptions_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("refusal"); // empty: stored
    QTest::newRow("site network over HTTPS") << "0.0.0.0:8443" << "/etc/c.pem" << "/etc/k.pem" << "";
    // The brackets keep the colons of the address apart from the one before the port.
    QTest::newRow("IPv6") << "[::1]:8470" << "" << "" << "";
    QTest::newRow("no port") << "127.0.0.1" << "" << "" << "must be address:port";
    // 70000 is above 65535, the highest port, and gets the same message as a missing port.
    QTest::newRow("port too big") << "127.0.0.1:70000" << "" << "" << "must be address:port";
    QTest::newRow("certificate alone") << "127.0.0.1:8470" << "/etc/c.pem" << "" << "needs both";
}

void tst_OptionsWindow::webOptions() {
    QFETCH(QString, listen);
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, refusal);
    OptionsFixture fixture;
    QVERIFY(fixture.ready());
    TOptions options;
    TfmOptions window(fixture.program.box(), options, RootKey::HKEY_CLASSES_ROOT, fixture.hooks);
    QVERIFY(!window.ckWebEnabled->isChecked());
    QCOMPARE(window.ebWebListen->text(), QStringLiteral("127.0.0.1:8470"));
    window.ckWebEnabled->setChecked(true);
    window.ebWebListen->setText(listen);
    window.ebWebCertificate->setText(certificate);
    window.ebWebKey->setText(key);
    window.btOK->click();
    if (!refusal.isEmpty()) {
        QVERIFY(!fixture.program.dialogs.texts().empty());
        // Rows hold only a part of the message; the second argument prints the whole text when the
        // part is not found.
        QVERIFY2(fixture.program.dialogs.texts().back().find(refusal.toStdString()) != std::string::npos,
                 fixture.program.dialogs.texts().back().c_str());
        QVERIFY(!options.WebEnabled);
        QVERIFY(!fixture.registry.exists());
        return;
    }
    const TOptions stored = LoadOptions(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(stored.WebEnabled);
    QCOMPARE(stored.WebListen, listen.toStdString());
    QCOMPARE(stored.WebCertificate, certificate.toStdString());
    QCOMPARE(stored.WebKey, key.toStdString());
    QVERIFY(options.WebEnabled);
}

QTEST_MAIN(tst_OptionsWindow)
#include "tst_options_window.moc"
