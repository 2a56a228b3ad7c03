// The accessor over the store file: where the file lives, opening keys, the reads and writes
// with their failures, and a store the program may not write or cannot parse.
#include "platform/registry/RegParser.h"
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryTestSupport.h"

#include <QTest>

#include <cmath>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace granolux;
using granolux::test::TemporaryRegistry;

namespace {

const std::string head = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n";

// Restores an environment variable when it goes.
class EnvironmentVariable {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the callers
    // pass string literals.
    explicit EnvironmentVariable(const char* name) : name_(name) {
        // Asked separately because qgetenv returns empty bytes both for an unset variable and for
        // one set to nothing. The destructor needs the difference to put back exactly what was
        // there.
        wasSet_ = qEnvironmentVariableIsSet(name);
        value_ = qgetenv(name);
    }
    ~EnvironmentVariable() {
        if (wasSet_) {
            qputenv(name_, value_);
        } else {
            qunsetenv(name_);
        }
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
    void set(const QByteArray& value) const {
        // Null means unset and empty means set to nothing: QByteArray() removes the variable,
        // QByteArray("") leaves it present with no text. Testing isEmpty() here would turn the
        // "empty ..." rows of filePath_data into repeats of the unset ones.
        if (value.isNull()) {
            qunsetenv(name_);
        } else {
            qputenv(name_, value);
        }
    }

private:
    const char* name_;
    bool wasSet_ = false;
    QByteArray value_;
};

using test::failureOf;

// Parses the bytes on disk without going through TRegistry, so a test can check what was really
// saved and not what an accessor reports. The store comes back even when parsing fails, hence
// callers that rely on it pass ok and check it first.
RegistryStore parsedFile(const TemporaryRegistry& store, bool* ok = nullptr) {
    RegistryStore parsed;
    reg::ParseProblem problem;
    const bool result = reg::parseRegFile(store.read(), parsed, problem);
    if (ok) {
        *ok = result;
    }
    return parsed;
}

// Gives null both when the key is missing and when the key lacks the value. Callers hold the
// RegistryStore in a named local for as long as they use the result.
const reg::Value* fileValue(const RegistryStore& store, const std::string& name,
                            const std::string& key = "HKEY_CLASSES_ROOT\\Granolux") {
    const RegistryStore::Key* k = store.findKey(key);
    return k ? k->find(name) : nullptr;
}

// Opens with create set, so it writes the key to the file when it is not there yet. The result of
// OpenKey is dropped: on a bad store the accessor comes back without a key, and the failure shows
// in the read or write that follows.
std::unique_ptr<TRegistry> opened(RootKey root = RootKey::HKEY_CLASSES_ROOT,
                                  const std::string& key = "Granolux") {
    auto registry = std::make_unique<TRegistry>();
    // The root goes first, because setting another root drops the open key, as keyPaths checks.
    registry->setRootKey(root);
    registry->OpenKey(key, true);
    return registry;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with _data
// supplies rows. Every test sets up its own store or environment and restores it on the way out,
// so none depends on the order of the slots.
class TestRegistryAccessor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filePath_data();
    void filePath();
    void folderIsCreated();
    void firstOpenCreatesTheKeyInTheFile();
    void keyPaths();
    void reads_data();
    void reads();
    void writesStoreTheKindsOfTheValueTable();
    void textWithLineBreakWrittenAsHex();
    void namesIgnoreCase();
    void accessorsSeeEachOthersWrites();
    void withoutOpenKey_data();
    void withoutOpenKey();
    void folderThatCannotBeCreated();
    void readOnlyFolderOrFile_data();
    void readOnlyFolderOrFile();
    void saveThatStopsKeepsEarlierWrites();
    void unparsableFileIsNeverOverwritten();
    void permissionsAndLinksKept();
    void portMap();
};

// The rows go down the order of precedence: GRANOLUX_REGISTRY as a whole path, then
// granolux/registry.reg below XDG_CONFIG_HOME, then the same below .config in HOME. An empty
// variable counts as unset.
void TestRegistryAccessor::filePath_data() {
    QTest::addColumn<QByteArray>("registry");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("path");

    QTest::newRow("GRANOLUX_REGISTRY") << QByteArray("/srv/site.reg") << QByteArray("/cfg")
                                       << QByteArray("/home/u") << "/srv/site.reg";
    QTest::newRow("empty GRANOLUX_REGISTRY")
        << QByteArray("") << QByteArray("/cfg") << QByteArray("/home/u")
        << "/cfg/granolux/registry.reg";
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray() << QByteArray("/cfg") << QByteArray("/home/u")
                                     << "/cfg/granolux/registry.reg";
    QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray("/home/u")
                             << "/home/u/.config/granolux/registry.reg";
    QTest::newRow("empty XDG_CONFIG_HOME")
        << QByteArray() << QByteArray("") << QByteArray("/home/u")
        << "/home/u/.config/granolux/registry.reg";
    // The XDG base directory rules have a relative path ignored, so "cfg" leads to the folder
    // below HOME and not to one below the working directory.
    QTest::newRow("relative XDG_CONFIG_HOME")
        << QByteArray() << QByteArray("cfg") << QByteArray("/home/u")
        << "/home/u/.config/granolux/registry.reg";
}

void TestRegistryAccessor::filePath() {
    QFETCH(QByteArray, registry);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, home);
    QFETCH(QString, path);
    // These guards put the environment back even when QCOMPARE fails, since a failed check returns
    // from the function and runs their destructors.
    EnvironmentVariable r("GRANOLUX_REGISTRY");
    EnvironmentVariable c("XDG_CONFIG_HOME");
    EnvironmentVariable h("HOME");
    r.set(registry);
    c.set(config);
    h.set(home);
    QCOMPARE(QString::fromStdString(RegistryFilePath()), path);
}

void TestRegistryAccessor::folderIsCreated() {
    QTemporaryDir dir;
    EnvironmentVariable r("GRANOLUX_REGISTRY");
    EnvironmentVariable c("XDG_CONFIG_HOME");
    // GRANOLUX_REGISTRY wins over the configuration folder, so one inherited from the caller's
    // environment would send this test to another file.
    r.set(QByteArray());
    // Neither config nor granolux below it exists yet, so two levels of folders have to be made.
    c.set((dir.path() + "/config").toUtf8());
    const std::string expected = (dir.path() + "/config/granolux/registry.reg").toStdString();
    QCOMPARE(RegistryFilePath(), expected);
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(registry.OpenKey("Granolux", true));
    registry.WriteString("ScaleMakeModel", "GEDGE GS1650");
    // Ten bytes are the eight of REGEDIT4 plus CR and LF.
    QCOMPARE(test::readFileBytes(expected).substr(0, 10), std::string("REGEDIT4\r\n"));
}

void TestRegistryAccessor::firstOpenCreatesTheKeyInTheFile() {
    TemporaryRegistry store;
    {
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        // Without the create flag a missing key is just refused, and the next check shows that not
        // even an empty file is left behind.
        QVERIFY(!registry.OpenKey("Granolux", false));
        QVERIFY(!store.exists());
        QVERIFY(registry.OpenKey("Granolux", true));
        QCOMPARE(registry.CurrentPath(), std::string("Granolux"));
    }
    // The key is on disk although no value was written: opening with create saves at once. The
    // comparison is exact, so it also fixes the CRLF line ends and the blank line after the
    // section.
    QCOMPARE(store.read(), std::string("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n\r\n"));
    TRegistry again;
    again.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(again.OpenKey("granolux", false));
}

void TestRegistryAccessor::keyPaths() {
    TemporaryRegistry store;
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    QVERIFY(registry.OpenKey("Software", true));
    QVERIFY(registry.OpenKey("Granolux\\Ports", true)); // below the open key
    QCOMPARE(registry.CurrentPath(), std::string("Software\\Granolux\\Ports"));
    registry.WriteString("COM1", "/dev/ttyUSB0");
    QVERIFY(registry.OpenKey("\\Other", true)); // from the root
    QCOMPARE(registry.CurrentPath(), std::string("Other"));
    // The path is \A\\B; the empty name between the two backslashes makes it invalid, even with
    // create set.
    QVERIFY(!registry.OpenKey("\\A\\\\B", true));
    QCOMPARE(registry.CurrentPath(), std::string("Other")); // a failed open keeps the key
    // A key path belongs to its root, so changing the root closes the key and empties the current
    // path.
    registry.setRootKey(RootKey::HKEY_USERS);
    QCOMPARE(registry.CurrentPath(), std::string());

    bool ok = false;
    const RegistryStore file = parsedFile(store, &ok);
    QVERIFY(ok);
    QVERIFY(fileValue(file, "COM1", "HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports"));
    QVERIFY(file.findKey("HKEY_LOCAL_MACHINE\\Other"));
    // A key with subkeys exists without a line of its own.
    TRegistry parent;
    parent.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // Software\Granolux was never opened by itself, it was just the middle part of
    // Software\Granolux\Ports. It must still open without create.
    QVERIFY(parent.OpenKey("Software\\Granolux", false));
}

void TestRegistryAccessor::reads_data() {
    QTest::addColumn<QByteArray>("line"); // the value "V" in the file, none when empty
    QTest::addColumn<QString>("read");    // String, Integer, Bool or Float
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("failure");

    // The messages carry the name as the caller spelled it, "v", while the file holds "V". Each
    // row with a value thereby also tests that look-up ignores case.
    const QString invalid = "Invalid data type for 'v'";
    const QString getFailed = "Failed to get data for 'v'";
    const QString none;
    const auto row = [](const char* tag, const QByteArray& line, const char* read,
                        const char* result, const QString& failure) {
        QTest::newRow(tag) << line << QString(read) << QString(result) << failure;
    };
    row("string missing", {}, "String", "", none);
    row("string", R"("V"="abc")", "String", "abc", none);
    // The bytes are a, b, NUL, c, d; reading stops at the NUL and gives "ab".
    row("string cut at NUL", R"("V"=hex(1):61,62,00,63,64)", "String", "ab", none);
    row("expandable not expanded", R"("V"=hex(2):25,48,4f,4d,45,25,00)", "String", "%HOME%", none);
    row("string from dword", R"("V"=dword:00000001)", "String", "", invalid);
    row("string from binary", R"("V"=hex:61)", "String", "", invalid);
    row("string from multi text", R"("V"=hex(7):61,00,00)", "String", "", invalid);
    // A value with no data reads as empty text whatever its kind, here and in the empty binary
    // row, while one byte of the same binary kind is an invalid type.
    row("string from no data", R"("V"=hex(0):)", "String", "", none);
    row("string from empty binary", R"("V"=hex:)", "String", "", none);

    row("integer missing", {}, "Integer", "", getFailed);
    row("integer", R"("V"=dword:0000003c)", "Integer", "60", none);
    // Stored as 32 bits in two's complement: fffffffb is 2^32 - 5, which reads as -5.
    row("negative integer", R"("V"=dword:fffffffb)", "Integer", "-5", none);
    // Short data is taken as little-endian with the missing high bytes zero: 01,02 is 1 + 2 * 256
    // = 513.
    row("integer of two bytes", R"("V"=hex(4):01,02)", "Integer", "513", none);
    row("integer of five bytes", R"("V"=hex(4):01,02,03,04,05)", "Integer", "", getFailed);
    // Size is judged before kind. One byte of text fits into the four of an integer and fails on
    // its type; the five bytes of "12345" in the next row do not fit and fail as "Failed to get
    // data".
    row("integer from short text", R"("V"="1")", "Integer", "", invalid);
    row("integer from long text", R"("V"="12345")", "Integer", "", getFailed);
    row("integer from 4-byte binary", R"("V"=hex:01,00,00,00)", "Integer", "", invalid);

    row("bool 5", R"("V"=dword:00000005)", "Bool", "true", none);
    row("bool 0", R"("V"=dword:00000000)", "Bool", "false", none);
    row("bool missing", {}, "Bool", "", getFailed);
    row("bool from text", R"("V"="1")", "Bool", "", invalid);

    // The eight bytes are the double 2.5, 4004000000000000 in hex, lowest byte first.
    row("float", R"("V"=hex:00,00,00,00,00,00,04,40)", "Float", "2.5", none);
    row("float missing", {}, "Float", "", getFailed);
    // These four bytes are 2.5 in single precision, yet a float must be a full eight bytes. Too
    // few is an invalid type; nine, in the next row, do not fit and give the other message.
    row("float of 4 bytes", R"("V"=hex:00,00,20,40)", "Float", "", invalid);
    row("float of 9 bytes", R"("V"=hex:00,00,00,00,00,00,04,40,00)", "Float", "", getFailed);
    row("float from dword", R"("V"=dword:00000001)", "Float", "", invalid);
    // Same eight bytes as the "float" row, but stored as a qword: the kind must be binary, the
    // right size is not enough.
    row("float from qword", R"("V"=hex(b):00,00,00,00,00,00,04,40)", "Float", "", invalid);
}

void TestRegistryAccessor::reads() {
    QFETCH(QByteArray, line);
    QFETCH(QString, read);
    QFETCH(QString, result);
    QFETCH(QString, failure);

    TemporaryRegistry store;
    // For the "missing" rows line is empty, which leaves a blank line and a key without values.
    QVERIFY(store.write(head + line.toStdString() + "\r\n"));
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(registry.OpenKey("Granolux", false));
    // Stays null when the read throws. A null QString equals an empty one, so the failing rows
    // expect "" as their result.
    QString got;
    const std::string message = failureOf([&] {
        if (read == "String") {
            got = QString::fromStdString(registry.ReadString("v"));
        } else if (read == "Integer") {
            got = QString::number(registry.ReadInteger("v"));
        } else if (read == "Bool") {
            got = registry.ReadBool("v") ? "true" : "false";
        } else {
            got = QString::number(registry.ReadFloat("v"));
        }
    });
    QCOMPARE(QString::fromStdString(message), failure);
    QCOMPARE(got, result);
}

void TestRegistryAccessor::writesStoreTheKindsOfTheValueTable() {
    TemporaryRegistry store;
    {
        auto registry = opened();
        registry->WriteString("Text", "GEDGE GS1650");
        registry->WriteString("Empty", "");
        registry->WriteBool("On", true);
        registry->WriteBool("Off", false);
        registry->WriteInteger("Minus", -5);
        registry->WriteFloat("ScaleInterval", 0.3);
    }
    bool ok = false;
    const RegistryStore file = parsedFile(store, &ok);
    QVERIFY(ok);
    const auto expect = [&](const char* name, std::uint32_t kind, const std::string& data) {
        const reg::Value* v = fileValue(file, name);
        return v && v->kind == kind && v->data == data;
    };
    QVERIFY(expect("Text", reg::REG_SZ, "GEDGE GS1650")); // no terminating NUL
    QVERIFY(expect("Empty", reg::REG_SZ, ""));
    // The length is given because the data holds NUL bytes; built from the plain literal, the
    // string would end after \x01.
    QVERIFY(expect("On", reg::REG_DWORD, std::string("\x01\0\0\0", 4)));
    QVERIFY(expect("Off", reg::REG_DWORD, std::string("\0\0\0\0", 4)));
    QVERIFY(expect("Minus", reg::REG_DWORD, "\xfb\xff\xff\xff"));
    // 0.3 as a double is 3fd3333333333333, stored lowest byte first. This check is exact, whereas
    // QCOMPARE on doubles, as used below for the value read back, allows a small difference.
    QVERIFY(expect("ScaleInterval", reg::REG_BINARY, "\x33\x33\x33\x33\x33\x33\xd3\x3f"));
    const std::string text = store.read();
    QVERIFY(text.find("\"ScaleInterval\"=hex:33,33,33,33,33,33,d3,3f\r\n") != std::string::npos);
    QVERIFY(text.find("\"On\"=dword:00000001\r\n") != std::string::npos);
    QVERIFY(text.find("\"Empty\"=\"\"\r\n") != std::string::npos);

    auto reader = opened();
    QCOMPARE(reader->ReadString("Text"), std::string("GEDGE GS1650"));
    QCOMPARE(reader->ReadInteger("Minus"), -5);
    QCOMPARE(reader->ReadBool("On"), true);
    QCOMPARE(reader->ReadFloat("ScaleInterval"), 0.3);
}

void TestRegistryAccessor::textWithLineBreakWrittenAsHex() {
    TemporaryRegistry store;
    // Twelve bytes: "Line", the line feed, "break", a NUL and "x". The explicit length keeps the
    // part after the NUL.
    opened()->WriteString("Silo1Name", std::string("Line\nbreak\0x", 12));
    QVERIFY(store.read().find("\"Silo1Name\"=hex(1):4c,69,6e,65,0a,62,72,65,61,6b,00,78\r\n") !=
            std::string::npos);
    // The file keeps all twelve bytes, as the hex shows, but reading stops at the NUL and returns
    // ten.
    QCOMPARE(opened()->ReadString("Silo1Name"), std::string("Line\nbreak"));
}

void TestRegistryAccessor::namesIgnoreCase() {
    TemporaryRegistry store;
    opened()->WriteString("Scaleport", "2");
    QCOMPARE(opened()->ReadString("ScalePort"), std::string("2"));
    opened()->WriteString("SCALEPORT", "3");
    bool ok = false;
    const RegistryStore file = parsedFile(store, &ok);
    QVERIFY(ok);
    QCOMPARE(file.findKey("HKEY_CLASSES_ROOT\\Granolux")->values.size(), std::size_t{1});
    // The second write replaced the data and kept the spelling of the first, so the file still
    // says Scaleport and not SCALEPORT.
    QVERIFY(store.read().find("\"Scaleport\"=\"3\"") != std::string::npos);
    QCOMPARE(opened(RootKey::HKEY_CLASSES_ROOT, "GRANOLUX")->ReadString("scaleport"),
             std::string("3"));
}

void TestRegistryAccessor::accessorsSeeEachOthersWrites() {
    TemporaryRegistry store;
    opened()->WriteInteger("LoggingInterval", 60);
    QCOMPARE(opened()->ReadInteger("LoggingInterval"), 60);

    // Two at once: neither write is lost, and each reads the other's.
    auto first = opened();
    auto second = opened();
    second->WriteString("A", "from second");
    // first was opened before second wrote "A". Saving the content it saw at opening would wipe
    // that value out, so a write has to build on what the file holds now.
    first->WriteString("B", "from first");
    QCOMPARE(first->ReadString("A"), std::string("from second"));
    QCOMPARE(second->ReadString("B"), std::string("from first"));
    QCOMPARE(opened()->ReadInteger("LoggingInterval"), 60);
}

void TestRegistryAccessor::withoutOpenKey_data() {
    QTest::addColumn<bool>("tryOpen");
    QTest::newRow("never opened") << false;
    QTest::newRow("open failed") << true;
}

void TestRegistryAccessor::withoutOpenKey() {
    QFETCH(bool, tryOpen);
    TemporaryRegistry store;
    QVERIFY(store.write(head + "\"S\"=\"text\"\r\n\"I\"=dword:00000001\r\n"));
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    if (tryOpen) {
        QVERIFY(!registry.OpenKey("Missing", false));
    }
    // The values are there, but this accessor has no key: they read as missing.
    QCOMPARE(registry.ReadString("S"), std::string());
    QCOMPARE(failureOf([&] { registry.ReadInteger("I"); }),
             std::string("Failed to get data for 'I'"));
    QCOMPARE(failureOf([&] { registry.ReadBool("I"); }), std::string("Failed to get data for 'I'"));
    QCOMPARE(failureOf([&] { registry.ReadFloat("F"); }),
             std::string("Failed to get data for 'F'"));
    // With no reason given, refusedWrite accepts any text after the prefix, as long as there is
    // some.
    QVERIFY(test::refusedWrite(failureOf([&] { registry.WriteString("S", "x"); }), "S"));
    QVERIFY(test::refusedWrite(failureOf([&] { registry.WriteBool("B", true); }), "B"));
    QVERIFY(test::refusedWrite(failureOf([&] { registry.WriteInteger("I", 1); }), "I"));
    QVERIFY(test::refusedWrite(failureOf([&] { registry.WriteFloat("F", 1); }), "F"));
    QVERIFY(!registry.ValueExists("S"));
}

void TestRegistryAccessor::folderThatCannotBeCreated() {
    // Not even root can make a folder in /proc.
    EnvironmentVariable r("GRANOLUX_REGISTRY");
    r.set("/proc/granolux-no-such-folder/registry.reg");
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    // OpenKey reports the trouble as false and does not throw; the read after it finds nothing,
    // and the write is what raises the failure.
    QVERIFY(!registry.OpenKey("Granolux", true));
    QCOMPARE(registry.ReadString("ScaleMakeModel"), std::string());
    QVERIFY(test::refusedWrite(failureOf([&] { registry.WriteString("ScaleMakeModel", "x"); }), "ScaleMakeModel"));
}

void TestRegistryAccessor::readOnlyFolderOrFile_data() {
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("read-only folder") << true;
    QTest::newRow("read-only file") << false;
}

void TestRegistryAccessor::readOnlyFolderOrFile() {
    QFETCH(bool, folderReadOnly);
    TemporaryRegistry store;
    const std::string content = head + "\"ScaleMakeModel\"=\"GEDGE GS1650\"\r\n";
    QVERIFY(store.write(content));
    // As root this lambda runs in a forked child, where a failed QVERIFY would not reach the
    // test's own process. It therefore returns a text, empty for success, which comes back through
    // a pipe.
    const std::string failure = test::runWithoutPrivileges(store.folder(), [&]() -> std::string {
        // The folder row leaves the permissions of the file itself alone, so there the refusal
        // comes from the folder.
        const std::string target = folderReadOnly ? store.folder() : store.path();
        if (::chmod(target.c_str(), folderReadOnly ? 0555 : 0444) != 0) {
            return "chmod failed";
        }
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        // The key is already in the file, yet opening with create must fail: it asks for a key
        // that can be written.
        if (registry.OpenKey("Granolux", true)) {
            return "OpenKey succeeded on a store that may not be written";
        }
        if (!registry.ReadString("ScaleMakeModel").empty()) {
            return "a value was read through a key that could not be opened";
        }
        if (!test::refusedWrite(failureOf([&] { registry.WriteString("ScaleMakeModel", "x"); }),
                          "ScaleMakeModel", "Permission denied")) {
            return "the write did not fail as refused";
        }
        ::chmod(target.c_str(), folderReadOnly ? 0755 : 0644);
        return {};
    });
    QVERIFY2(failure.empty(), failure.c_str());
    QCOMPARE(store.read(), content);
}

void TestRegistryAccessor::saveThatStopsKeepsEarlierWrites() {
    TemporaryRegistry store;
    QVERIFY(store.write(head));
    const std::string failure = test::runWithoutPrivileges(store.folder(), [&]() -> std::string {
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        if (!registry.OpenKey("Granolux", true)) {
            return "OpenKey failed";
        }
        registry.WriteString("Silo1Name", "North");
        registry.WriteBool("Silo1Enabled", true);
        // Rights taken away half-way through a save.
        ::chmod(store.folder().c_str(), 0555);
        // Two saves have gone through by now; this one must fail with the system's reason and
        // leave the file as the second save made it.
        const std::string message = failureOf([&] { registry.WriteString("Silo2Name", "South"); });
        ::chmod(store.folder().c_str(), 0755);
        return test::refusedWrite(message, "Silo2Name", "Permission denied") ? ""
                                                                        : "third write: " + message;
    });
    QVERIFY2(failure.empty(), failure.c_str());
    bool ok = false;
    const RegistryStore file = parsedFile(store, &ok);
    QVERIFY(ok);
    // The checks read the file from the parent process, since objects changed in a forked child
    // are not changed here.
    QVERIFY(fileValue(file, "Silo1Name"));
    QVERIFY(fileValue(file, "Silo1Enabled"));
    QVERIFY(!fileValue(file, "Silo2Name"));
    QCOMPARE(QDir(QString::fromStdString(store.folder())).entryList(QDir::Files).size(), 1);
}

void TestRegistryAccessor::unparsableFileIsNeverOverwritten() {
    TemporaryRegistry store;
    const std::string broken = head + "\"ScaleMakeModel\"=\"GEDGE GS1650\"\r\n"
                                      "\"ScalePort\"=dword:nonsense\r\n";
    QVERIFY(RegistryLoadProblem().empty()); // no file is nothing wrong
    QVERIFY(store.write(broken));
    // Told without any accessor having read the file.
    QVERIFY(RegistryLoadProblem().find("line 5") != std::string::npos);
    {
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        QVERIFY(!registry.OpenKey("Granolux", true));
        QCOMPARE(registry.ReadString("ScaleMakeModel"), std::string());
        QVERIFY(test::refusedWrite(failureOf([&] { registry.WriteString("ScaleMakeModel", "x"); }), "ScaleMakeModel"));
        const std::string problem = RegistryLoadProblem();
        QVERIFY2(problem.find(store.path()) != std::string::npos, problem.c_str());
        QVERIFY2(problem.find("line 5") != std::string::npos, problem.c_str());
    }
    QCOMPARE(store.read(), broken);

    // An open accessor whose file turns bad meanwhile refuses to write over it.
    QVERIFY(store.write(head));
    // The accessor opens on a sound file, which is then swapped beneath it. Its next write must
    // look at the file again; writing from what it loaded earlier would replace the broken text
    // and lose it.
    auto registry = opened();
    QVERIFY(RegistryLoadProblem().empty());
    QVERIFY(store.write(broken));
    QVERIFY(test::refusedWrite(failureOf([&] { registry->WriteString("ScaleMakeModel", "x"); }),
                               "ScaleMakeModel"));
    QCOMPARE(store.read(), broken);
}

void TestRegistryAccessor::permissionsAndLinksKept() {
    TemporaryRegistry store;
    const std::string real = store.folder() + "/real.reg";
    QVERIFY(test::writeFileBytes(real, head));
    QCOMPARE(::chmod(real.c_str(), 0600), 0);
    QCOMPARE(::symlink(real.c_str(), store.path().c_str()), 0);
    // The store path is a symbolic link. The new content has to reach real.reg with its mode still
    // 0600, and the link must stay a link and not become a regular file.
    opened()->WriteString("ScaleMakeModel", "KUBOTA KL-D1000");
    struct stat link {};
    struct stat target {};
    QCOMPARE(::lstat(store.path().c_str(), &link), 0);
    QVERIFY(S_ISLNK(link.st_mode));
    QCOMPARE(::stat(real.c_str(), &target), 0);
    QCOMPARE(target.st_mode & 0777, 0600u);
    QVERIFY(test::readFileBytes(real).find("KUBOTA KL-D1000") != std::string::npos);

    // A link to anything but a regular file keeps what it points to.
    const std::string pipe = store.folder() + "/pipe";
    QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
    QCOMPARE(::unlink(store.path().c_str()), 0);
    QCOMPARE(::symlink(pipe.c_str(), store.path().c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer turns up, so a store that simply
    // opened the path would hang here. opened() ignores a failed OpenKey, and the write then
    // raises the failure.
    QVERIFY(!failureOf([&] { opened()->WriteString("ScaleMakeModel", "x"); }).empty());
    struct stat kept {};
    QCOMPARE(::lstat(pipe.c_str(), &kept), 0);
    QVERIFY(S_ISFIFO(kept.st_mode));
    QCOMPARE(::lstat(store.path().c_str(), &link), 0);
    QVERIFY(S_ISLNK(link.st_mode));
}

void TestRegistryAccessor::portMap() {
    TemporaryRegistry store;
    // Without an entry, port n falls back to /dev/ttyS(n - 1): 1 gives ttyS0, and 8 below gives
    // ttyS7.
    QCOMPARE(PortDevicePath(1), std::string("/dev/ttyS0"));
    QVERIFY(!store.exists()); // the look-up creates nothing
    // A fixture that cannot be read comes back as empty text, which would show as a wrong device
    // path in the next check. The files are found through GRANOLUX_SOURCE_DIR, or the working
    // directory when that is unset.
    QVERIFY(store.write(test::fixture("granolux-edge-cases.reg")));
    QCOMPARE(PortDevicePath(1), std::string("/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0"));
    QCOMPARE(PortDevicePath(2), std::string("/dev/ttyUSB1")); // stored as "com2"
    QCOMPARE(PortDevicePath(3), std::string("/dev/ttyS2"));
    QCOMPARE(PortDevicePath(8), std::string("/dev/ttyS7"));

    // The map can be read where the store may not be written.
    const std::string failure = test::runWithoutPrivileges(store.folder(), [&]() -> std::string {
        ::chmod(store.folder().c_str(), 0555);
        const std::string device = PortDevicePath(2);
        ::chmod(store.folder().c_str(), 0755);
        return device == "/dev/ttyUSB1" ? "" : "read-only store gave " + device;
    });
    QVERIFY2(failure.empty(), failure.c_str());

    // Plain LF line ends and no blank line after the header are accepted on reading, though the
    // store itself writes CRLF.
    QVERIFY(store.write("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]\n"
                        "\"COM1\"=dword:00000001\n"));
    // An entry of the wrong kind is reported and does not fall back to /dev/ttyS0; the fallback is
    // for ports with no entry.
    QCOMPARE(failureOf([] { PortDevicePath(1); }), std::string("Invalid data type for 'COM1'"));
}

// Needs no display, as it starts a QCoreApplication. The moc file is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRegistryAccessor)
#include "test_registry_accessor.moc"
