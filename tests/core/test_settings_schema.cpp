// The settings schema against what is really stored: the original program's own export, what
// Setup and the Options window write, and the key where a whole-hive export puts the settings.
#include "core/OptionsStore.h"
#include "core/Settings.h"
#include "core/SettingsSchema.h"
#include "gui/setup/SetupEntries.h"

#include "platform/registry/RegistryTestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <map>
#include <set>

using namespace granolux;
using granolux::test::TemporaryRegistry;

namespace {

// Each "name"=data line of a REGEDIT4 text, with the kind its data says.
std::map<std::string, std::string> storedValues(const std::string& text) {
    std::map<std::string, std::string> values;
    static const QRegularExpression line(QStringLiteral("^\"([^\"]+)\"=(\"|dword:|hex:)"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    while (it.hasNext()) {
        const auto m = it.next();
        values[m.captured(1).toStdString()] = m.captured(2).toStdString();
    }
    return values;
}

bool kindFits(schema::Kind kind, const std::string& data) {
    switch (kind) {
    case schema::Kind::Text: return data == "\"";
    case schema::Kind::Flag:
    case schema::Kind::Integer: return data == "dword:";
    case schema::Kind::Real: return data == "hex:";
    }
    return false;
}

void checkAgainstSchema(const std::map<std::string, std::string>& values) {
    for (const auto& [name, data] : values) {
        const schema::ValueSpec* spec = schema::FindValue(name);
        QVERIFY2(spec != nullptr, name.c_str());
        QVERIFY2(kindFits(spec->kind, data), (name + " stored as " + data).c_str());
    }
}

} // namespace

class TestSettingsSchema : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every value the original program stores is known with its kind, and every original
    // setting the schema names is among them.
    void originalExportMatches() {
        const auto values = storedValues(test::fixture("granolux-regedit4.reg"));
        QVERIFY(!values.empty());
        checkAgainstSchema(values);
        std::set<std::string> stored;
        for (const auto& [name, data] : values) {
            stored.insert(schema::FindValue(name)->name);
        }
        for (const schema::ValueSpec& spec : schema::Values()) {
            if (spec.name == schema::StartMonitoring) {
                break; // the options follow: not in the original's file
            }
            QVERIFY2(stored.count(spec.name) == 1, spec.name.c_str());
        }
    }

    // Setup and Options write only values the schema knows, each of its kind.
    void savesWriteSchemaValues() {
        TemporaryRegistry registry;
        TAppSettings settings;
        TSetupEntries entries;
        entries.ScaleMakeModel = "GEDGE GS1650";
        entries.Port = "1";
        entries.BaudRate = "9600";
        entries.Parity = "NONE";
        entries.DataBits = "8";
        entries.ScaleInterval = "0.5";
        entries.LoggingInterval = "10";
        SaveSetup(entries, settings, RootKey::HKEY_CLASSES_ROOT, {});
        TOptions options;
        options.AlarmCommand = "/usr/bin/logger";
        options.AlarmArguments = {"%SILO%", "%NAME%"};
        SaveOptions(options, RootKey::HKEY_CLASSES_ROOT);
        const auto values = storedValues(registry.read());
        QVERIFY(values.count("AlarmArgument2") == 1);
        QVERIFY(values.count("Silo8Capacity") == 1);
        checkAgainstSchema(values);
    }

    // The settings and options load from where a whole-hive export of HKEY_CLASSES_ROOT puts
    // them; the program's own key wins when both are there.
    void wholeHiveExportLoads_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        const QByteArray hive = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Granolux]\r\n"
                                "\"Silo2Name\"=\"Barley\"\r\n\"AlarmNotify\"=dword:00000001\r\n";
        QTest::newRow("hive export only") << "REGEDIT4\r\n\r\n" + hive << "Barley";
        QTest::newRow("own key first")
            << "REGEDIT4\r\n\r\n" + hive +
                   "\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n\"Silo2Name\"=\"Oats\"\r\n"
                   "\"AlarmNotify\"=dword:00000001\r\n"
            << "Oats";
    }
    void wholeHiveExportLoads() {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        TemporaryRegistry registry;
        QVERIFY(registry.write(file.toStdString()));
        TAppSettings settings;
        LoadSettings(settings, RootKey::HKEY_CLASSES_ROOT);
        QCOMPARE(QString::fromStdString(settings.Silo(2).Name), name);
        QVERIFY(LoadOptions(RootKey::HKEY_CLASSES_ROOT).AlarmNotify);
    }
};

QTEST_GUILESS_MAIN(TestSettingsSchema)
#include "test_settings_schema.moc"
