// The settings file as other programs write it and as regedit reads it back: the format it was
// loaded in kept, foreign values byte for byte, old Mac line ends, files far too large.
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryFile.h"

#include "platform/registry/RegistryTestSupport.h"

#include <QStringDecoder>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace granolux;
using granolux::test::TemporaryRegistry;

namespace {

std::unique_ptr<TRegistry> opened() {
    auto registry = std::make_unique<TRegistry>();
    registry->setRootKey(RootKey::HKEY_CLASSES_ROOT);
    registry->OpenKey("Granolux", true);
    return registry;
}

std::string utf16File(const QString& text) {
    std::string out = "\xFF\xFE";
    for (QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

QString fromUtf16File(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    return decoder.decode(QByteArrayView(bytes.data() + 2, static_cast<qsizetype>(bytes.size() - 2)));
}

// The values Wine's regedit exported (wine-regedit-export-v5.reg) but for Silo6Name, whose
// "Łódź" Windows-1252 cannot hold, as the older 8-bit format holds them: texts and the hex of
// REG_EXPAND_SZ and REG_MULTI_SZ in Windows-1252.
const std::string regedit4Twin =
    "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n"
    "\"ExtraExpand\"=hex(2):25,48,4f,4d,45,25,5c,47,e9,72,61,72,64,00\r\n"
    "\"ExtraMulti\"=hex(7):65,69,6e,73,00,7a,77,65,69,20,e9,00,00\r\n"
    "\"ScaleInterval\"=hex:9a,99,99,99,99,99,c9,3f\r\n"
    "\"Silo1Enabled\"=dword:00000001\r\n"
    "\"Silo1Name\"=\"Caf\xe9 Nord\"\r\n\r\n";

} // namespace

class TestRegistryOnDisk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void regeditExportSavedAsRegeditWroteIt();
    void version5StaysVersion5();
    void regedit4GrowsIntoWhatRegeditWrites();
    void regedit4StaysByteForByte();
    void carriageReturnLineEnds();
    void fileFarTooLargeIsNotRead();
};

void TestRegistryOnDisk::regeditExportSavedAsRegeditWroteIt() {
    TemporaryRegistry store;
    const std::string wine = test::fixture("wine-regedit-export-v5.reg");
    QVERIFY(!wine.empty());
    QVERIFY(store.write(wine));
    const auto loaded = regfile::load(store.path());
    QVERIFY(loaded != nullptr);
    QVERIFY(regfile::save(store.path(), *loaded).saved);
    QCOMPARE(store.read(), wine);
}

void TestRegistryOnDisk::version5StaysVersion5() {
    TemporaryRegistry store;
    const std::string wine = test::fixture("wine-regedit-export-v5.reg");
    QVERIFY(store.write(wine));
    {
        auto registry = opened();
        registry->BeginUpdate();
        registry->WriteString("Silo1Name", "Café Nord"); // as it is
        registry->WriteString("Silo6Name", "Łódź");
        registry->WriteString("Silo2Name", "Gérard");
        registry->WriteString("ScaleMakeModel", "GEDGE GS1650");
        registry->EndUpdate();
    }
    // Still UTF-16, every foreign value as regedit wrote it, the new values after them.
    QString expected = fromUtf16File(wine);
    expected.replace(QStringLiteral("\"Silo6Name\"=\"Łódź\"\r\n"),
                     QStringLiteral("\"Silo6Name\"=\"Łódź\"\r\n\"Silo2Name\"=\"Gérard\"\r\n"
                                    "\"ScaleMakeModel\"=\"GEDGE GS1650\"\r\n"));
    QCOMPARE(store.read(), utf16File(expected));
    QCOMPARE(opened()->ReadString("Silo6Name"), std::string("Łódź"));
}

void TestRegistryOnDisk::regedit4GrowsIntoWhatRegeditWrites() {
    TemporaryRegistry store;
    QVERIFY(store.write(regedit4Twin));
    opened()->WriteString("Silo6Name", "Łódź");
    // A text the ANSI code page cannot hold makes it a version 5 file, the one Wine's regedit
    // exports for these values.
    QCOMPARE(store.read(), test::fixture("wine-regedit-export-v5.reg"));
}

void TestRegistryOnDisk::regedit4StaysByteForByte() {
    TemporaryRegistry store;
    QVERIFY(store.write(regedit4Twin));
    opened()->WriteBool("Silo1Enabled", false);
    std::string expected = regedit4Twin;
    const std::string on = "\"Silo1Enabled\"=dword:00000001";
    expected.replace(expected.find(on), on.size(), "\"Silo1Enabled\"=dword:00000000");
    QCOMPARE(store.read(), expected);
}

void TestRegistryOnDisk::carriageReturnLineEnds() {
    TemporaryRegistry store;
    QVERIFY(store.write("REGEDIT4\r\r[HKEY_CLASSES_ROOT\\Granolux]\r\"Silo1Name\"=\"North\"\r"
                        "\"Silo1Enabled\"=dword:00000001\r\r"));
    QCOMPARE(RegistryLoadProblem(), std::string());
    auto registry = opened();
    QCOMPARE(registry->ReadString("Silo1Name"), std::string("North"));
    QCOMPARE(registry->ReadBool("Silo1Enabled"), true);
}

void TestRegistryOnDisk::fileFarTooLargeIsNotRead() {
    TemporaryRegistry store;
    QVERIFY(store.write(regedit4Twin));
    // Sparse: the size is there at once, and nothing of it may be read into memory.
    const off_t huge = off_t{3} << 30;
    QCOMPARE(::truncate(store.path().c_str(), huge), 0);
    const std::string problem = RegistryLoadProblem();
    QVERIFY2(problem.find("larger than 256 MB") != std::string::npos, problem.c_str());
    QVERIFY(problem.find(store.path()) != std::string::npos);
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(!registry.OpenKey("Granolux", true));
    struct stat st {};
    QCOMPARE(::stat(store.path().c_str(), &st), 0);
    QCOMPARE(st.st_size, huge); // never written over

    // A file of a whole-hive export's size is read: what is wrong with this one is its text.
    QCOMPARE(::truncate(store.path().c_str(), off_t{60} << 20), 0);
    const std::string read = RegistryLoadProblem();
    QVERIFY2(read.find("larger than") == std::string::npos, read.c_str());
}

QTEST_GUILESS_MAIN(TestRegistryOnDisk)
#include "test_registry_on_disk.moc"
