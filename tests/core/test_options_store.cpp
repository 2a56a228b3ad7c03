// The options as further values of the settings key: defaults from a file without them,
// values of the wrong kind ignored, a round trip through the file, and the original values
// left as they were.
#include "core/OptionsStore.h"

#include "platform/registry/RegistryTestSupport.h"
#include "support/RecordingFileOps.h"

#include <QTest>

using namespace granolux;
using granolux::test::TemporaryRegistry;

namespace {

// Ends inside the settings key, so value lines appended to it belong to that key. A test that
// needs another key must add its own section header.
const std::string head = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n";

bool operator==(const TOptions& a, const TOptions& b) {
    return a.StartMonitoring == b.StartMonitoring && a.KeepMonitoring == b.KeepMonitoring &&
           a.Autostart == b.Autostart && a.AlarmRearm == b.AlarmRearm &&
           a.AlarmRearmMarginPercent == b.AlarmRearmMarginPercent &&
           a.AlarmNotify == b.AlarmNotify && a.AlarmCommandEnabled == b.AlarmCommandEnabled &&
           a.AlarmCommand == b.AlarmCommand && a.AlarmArguments == b.AlarmArguments &&
           a.MqttEnabled == b.MqttEnabled && a.MqttBroker == b.MqttBroker &&
           a.MqttClientId == b.MqttClientId && a.MqttSite == b.MqttSite &&
           a.MqttUser == b.MqttUser && a.MqttPasswordFile == b.MqttPasswordFile &&
           a.MqttProtocol == b.MqttProtocol && a.MqttTls == b.MqttTls &&
           a.MqttCaFile == b.MqttCaFile && a.MqttCertFile == b.MqttCertFile &&
           a.MqttKeyFile == b.MqttKeyFile && a.MqttDiscovery == b.MqttDiscovery &&
           a.MqttDiscoveryPrefix == b.MqttDiscoveryPrefix && a.WebEnabled == b.WebEnabled &&
           a.WebListen == b.WebListen && a.WebCertificate == b.WebCertificate &&
           a.WebKey == b.WebKey;
}

} // namespace

// Allows a whole TOptions as the expected column of load_data().
Q_DECLARE_METATYPE(TOptions)

class test_OptionsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void load_data();
    void load();
    void roundTripKeepsTheOriginalValues();
    void aSaveIsOneReplacement_data();
    void aSaveIsOneReplacement();
};

void test_OptionsStore::load_data() {
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<TOptions>("expected");

    const TOptions defaults;
    QTest::newRow("original file") << QByteArray("\"ScalePort\"=\"1\"\r\n") << defaults;
    // A null array stands for no file at all: load() then skips the write. An array that is empty
    // but not null would write a file with the bare key.
    QTest::newRow("no file") << QByteArray() << defaults;

    // KeepMonitoring is stored as 2 and still has to read as true, so a flag is not compared with
    // 1. The arguments are numbered from 1 and the count rules: with a count of 2, AlarmArgument3
    // is ignored although it is in the file.
    TOptions set;
    set.StartMonitoring = true;
    set.KeepMonitoring = true;
    set.AlarmRearm = true;
    set.AlarmRearmMarginPercent = 12.5;
    set.AlarmCommandEnabled = true;
    set.AlarmCommand = "/usr/local/bin/page";
    set.AlarmArguments = {"--silo", "%SILO%"};
    QTest::newRow("set") << QByteArray("\"StartMonitoring\"=dword:00000001\r\n"
                                       "\"KeepMonitoring\"=dword:00000002\r\n"
                                       "\"AlarmRearm\"=dword:00000001\r\n"
                                       "\"AlarmRearmMarginPercent\"=\"12.5\"\r\n"
                                       "\"AlarmCommandEnabled\"=dword:00000001\r\n"
                                       "\"AlarmCommand\"=\"/usr/local/bin/page\"\r\n"
                                       "\"AlarmArgumentCount\"=dword:00000002\r\n"
                                       "\"AlarmArgument1\"=\"--silo\"\r\n"
                                       "\"AlarmArgument2\"=\"%SILO%\"\r\n"
                                       "\"AlarmArgument3\"=\"left over\"\r\n")
                         << set;

    // Values of another kind, a margin that is no number or negative: the defaults.
    QTest::newRow("wrong kinds") << QByteArray("\"StartMonitoring\"=\"1\"\r\n"
                                               "\"AlarmNotify\"=hex:01\r\n"
                                               "\"AlarmRearmMarginPercent\"=\"five\"\r\n"
                                               "\"AlarmCommand\"=dword:00000001\r\n"
                                               "\"AlarmArgumentCount\"=\"2\"\r\n")
                                 << defaults;
    // "-3" does parse as a number, unlike "five" above, so this row tests the range check and not
    // the conversion.
    QTest::newRow("negative margin")
        << QByteArray("\"AlarmRearmMarginPercent\"=\"-3\"\r\n") << defaults;

    // Just the fields named in the row differ from the defaults; the others, such as the client id
    // and the certificate files, must stay as a fresh TOptions has them. The stored zero for
    // MqttDiscovery has to be taken as a real "off", not as a missing value.
    TOptions mqtt;
    mqtt.MqttEnabled = true;
    mqtt.MqttBroker = "broker.example:8883";
    mqtt.MqttSite = "north-farm";
    mqtt.MqttUser = "granolux";
    mqtt.MqttPasswordFile = "/etc/granolux/mqtt.pw";
    mqtt.MqttProtocol = "5";
    mqtt.MqttTls = true;
    mqtt.MqttDiscovery = false;
    QTest::newRow("mqtt") << QByteArray("\"MqttEnabled\"=dword:00000001\r\n"
                                        "\"MqttBroker\"=\"broker.example:8883\"\r\n"
                                        "\"MqttSite\"=\"north-farm\"\r\n"
                                        "\"MqttUser\"=\"granolux\"\r\n"
                                        "\"MqttPasswordFile\"=\"/etc/granolux/mqtt.pw\"\r\n"
                                        "\"MqttProtocol\"=\"5\"\r\n"
                                        "\"MqttTls\"=dword:00000001\r\n"
                                        "\"MqttDiscovery\"=dword:00000000\r\n")
                          << mqtt;
    TOptions web;
    web.WebEnabled = true;
    web.WebListen = "0.0.0.0:8443";
    web.WebCertificate = "/etc/granolux/cert.pem";
    web.WebKey = "/etc/granolux/key.pem";
    QTest::newRow("web") << QByteArray("\"WebEnabled\"=dword:00000001\r\n"
                                       "\"WebListen\"=\"0.0.0.0:8443\"\r\n"
                                       "\"WebCertificate\"=\"/etc/granolux/cert.pem\"\r\n"
                                       "\"WebKey\"=\"/etc/granolux/key.pem\"\r\n")
                         << web;
    // Rows that expect the defaults would pass whatever those were, so two of them are pinned
    // here: the web server is off, and it listens on the loopback interface until told otherwise.
    QVERIFY(defaults.WebListen == "127.0.0.1:8470" && !defaults.WebEnabled);
    // An unknown protocol and an empty prefix keep the defaults.
    QTest::newRow("mqtt defaults kept")
        << QByteArray("\"MqttProtocol\"=\"4\"\r\n\"MqttDiscoveryPrefix\"=\"\"\r\n") << defaults;
}

void test_OptionsStore::load() {
    QFETCH(QByteArray, values);
    QFETCH(TOptions, expected);
    TemporaryRegistry registry;
    QVERIFY(registry.valid());
    // Tests for null and not for empty, in keeping with the "no file" row.
    if (!values.isNull()) {
        QVERIFY(registry.write(head + values.toStdString()));
    }
    QVERIFY(LoadOptions(RootKey::HKEY_CLASSES_ROOT) == expected);
}

void test_OptionsStore::roundTripKeepsTheOriginalValues() {
    TemporaryRegistry registry;
    QVERIFY(registry.valid());
    // These values belong to the settings, not the options. They stand in the same key before the
    // save, so a save that rewrote the key from the options alone would lose them.
    QVERIFY(registry.write(head + "\"ScaleMakeModel\"=\"GEDGE GS1650\"\r\n"
                                  "\"Silo2Name\"=\"Wheat\"\r\n"
                                  "\"LoggingEnabled\"=\"TRUE\"\r\n"));
    TOptions options;
    options.Autostart = true;
    options.AlarmNotify = true;
    options.AlarmRearm = true;
    options.AlarmRearmMarginPercent = 7.25;
    options.AlarmCommand = "/opt/site/alarm mail";
    // Chosen to break a careless store: a blank inside an argument, an empty argument that must
    // keep its place so that four come back, quotes that need escaping in the file, and a
    // placeholder that must be stored unexpanded.
    options.AlarmArguments = {"a b", "", "\"quoted\"", "%NAME%"};
    options.MqttEnabled = true;
    // Has colons inside the brackets as well as before the port, and must come back as the same
    // text.
    options.MqttBroker = "[fd00::5]:1883";
    options.MqttClientId = "site-7";
    options.MqttCaFile = "/etc/granolux/ca.pem";
    options.MqttCertFile = "/etc/granolux/client.pem";
    options.MqttKeyFile = "/etc/granolux/client.key";
    options.MqttDiscoveryPrefix = "ha";
    SaveOptions(options, RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(LoadOptions(RootKey::HKEY_CLASSES_ROOT) == options);

    // Fewer arguments later: the old ones beyond the count are not read back.
    options.AlarmArguments = {"one"};
    SaveOptions(options, RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(LoadOptions(RootKey::HKEY_CLASSES_ROOT) == options);

    // Reads the values by name through a registry object of its own, without the options code,
    // after two saves have gone over the file.
    TRegistry reader;
    // The key name given to the open call is relative to this root, so the root is set first.
    reader.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(reader.OpenKeyReadOnly("Granolux"));
    QCOMPARE(reader.ReadString("ScaleMakeModel"), std::string("GEDGE GS1650"));
    QCOMPARE(reader.ReadString("Silo2Name"), std::string("Wheat"));
    QCOMPARE(reader.ReadString("LoggingEnabled"), std::string("TRUE"));
}

void test_OptionsStore::aSaveIsOneReplacement_data() {
    // The column is the errno that writes shall fail with; 0 lets them succeed.
    QTest::addColumn<int>("failWrites");
    QTest::newRow("saved") << 0;
    QTest::newRow("disk full") << ENOSPC;
}

// A kill anywhere in a save leaves the old options or the new ones: the alarm command is never
// switched on without its program and arguments, nor the port map changed without them, since
// the file is replaced once.
void test_OptionsStore::aSaveIsOneReplacement() {
    QFETCH(int, failWrites);
    TemporaryRegistry store;
    // Written before the recording operations are installed, so this write neither fails nor adds
    // to the renames counted below.
    QVERIFY(store.write(head + "\"ScalePort\"=\"1\"\r\n\r\n"));
    const std::string before = store.read();
    TOptions next;
    next.AlarmNotify = true;
    next.AlarmCommandEnabled = true;
    next.AlarmCommand = "/usr/local/bin/page";
    next.AlarmArguments = {"--silo", "%SILO%", "%WEIGHT%"};
    test::RecordingFileOps ops;
    ops.failWrites = failWrites;
    // The replacement is global and points to a local object. Until it is reset, no QVERIFY or
    // QCOMPARE may stand in between: a failed one returns from the function and would leave the
    // pointer to a destroyed object for the next test.
    io::setFileOps(&ops);
    bool failed = false;
    try {
        // The port map goes in with the options in the same call, so that both land in the one
        // replacement.
        SaveOptions(next, RootKey::HKEY_CLASSES_ROOT, {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyACM0"}});
    } catch (const Exception&) {
        // Noted here and checked after the reset, for the reason given above.
        failed = true;
    }
    io::setFileOps(nullptr);
    int renames = 0;
    for (const auto& e : ops.events) {
        // The new file takes the old one's place by a rename, so the number of renames is the
        // number of states a kill could leave behind. Two would mean a half-saved state between
        // them.
        renames += e.op == "rename" ? 1 : 0;
    }
    QCOMPARE(failed, failWrites != 0);
    // A full disk must be noticed before the rename; a rename after a failed write would put a
    // damaged file in place of the good one.
    QCOMPARE(renames, failWrites != 0 ? 0 : 1);
    if (failed) {
        // Compared as whole text: nothing may have been touched. The options then read as defaults
        // because the file holds just ScalePort, and port 1 keeps its standard device because no
        // map was stored.
        QCOMPARE(store.read(), before);
        QVERIFY(LoadOptions(RootKey::HKEY_CLASSES_ROOT) == TOptions{});
        QCOMPARE(PortDevicePath(1), std::string("/dev/ttyS0"));
    } else {
        // Options and both ports are read back, showing that the single rename carried all of
        // them.
        QVERIFY(LoadOptions(RootKey::HKEY_CLASSES_ROOT) == next);
        QCOMPARE(PortDevicePath(1), std::string("/dev/ttyUSB0"));
        QCOMPARE(PortDevicePath(2), std::string("/dev/ttyACM0"));
    }
}

QTEST_GUILESS_MAIN(test_OptionsStore)
#include "test_options_store.moc"
