// The settings file on disk: each save one replacement, synced before its rename and its
// folder after; the file parsed once while it stays the same; files no save should touch.
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryTestSupport.h"
#include "support/RecordingFileOps.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace granolux;
using granolux::test::FileEvent;
using granolux::test::RecordingFileOps;
using granolux::test::TemporaryRegistry;
using granolux::test::failureOf;

namespace {

// Ends right after the key line, so a test can append value lines to it and get a whole file with
// one key.
const std::string head = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\Granolux]\r\n";

// Builds a new accessor on each call, so a repeated read tests what the program keeps about the
// file and not what one accessor remembers.
std::unique_ptr<TRegistry> opened() {
    auto registry = std::make_unique<TRegistry>();
    registry->setRootKey(RootKey::HKEY_CLASSES_ROOT);
    registry->OpenKey("Granolux", true);
    return registry;
}

// A store with the key, an accessor open on it, and the recording shim installed as the
// program's file calls for the test's life.
struct Recorded {
    // Members are destroyed in reverse order: the shim first, then the accessor, and the store
    // last.
    TemporaryRegistry store;
    std::unique_ptr<TRegistry> registry;
    RecordingFileOps ops;
    Recorded() {
        store.write(head);
        registry = opened();
        // Installed after the key is opened, so the events hold only the file calls the test
        // itself causes.
        io::setFileOps(&ops);
    }
    // The body runs before the members are destroyed, so the program's file calls never point at a
    // shim that is gone.
    ~Recorded() { io::setFileOps(nullptr); }
};

int count(const RecordingFileOps& ops, const std::string& op) {
    int n = 0;
    for (const FileEvent& e : ops.events) {
        n += e.op == op ? 1 : 0;
    }
    return n;
}

} // namespace

class TestRegistryDurability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newFileIsSyncedBeforeItsRenameAndTheFolderAfter();
    void anUpdateIsOneReplacement();
    void folderSyncFailureIsToldNotFailed();
    void fullDiskIsToldWithItsReason();
    void unchangedFileIsParsedOnce();
    void textTheFileCannotHoldMakesItVersion5();
    void pipeIsRefusedWithoutWaiting();
    void leftoversOfDeadWritersGoAtTheNextStart();
};

void TestRegistryDurability::newFileIsSyncedBeforeItsRenameAndTheFolderAfter() {
    Recorded r;
    auto& ops = r.ops;
    r.registry->WriteString("Silo1Name", "North");

    // rfind with position 0 matches only at the start of the name, which makes this a prefix test.
    const auto isTemp = [](const std::string& name) {
        return name.rfind("registry.reg.new-", 0) == 0;
    };
    // The last write is what counts: a write that came after the first sync would otherwise go
    // unnoticed.
    const int lastWrite =
        ops.findLast([&](const FileEvent& e) { return e.op == "write" && isTemp(e.file); });
    const int tempSync =
        ops.find([&](const FileEvent& e) { return e.op == "sync" && isTemp(e.file); });
    const int rename = ops.find([&](const FileEvent& e) {
        return e.op == "rename" && isTemp(e.file) && e.to == "registry.reg";
    });
    // The search starts at the rename, so a folder sync made earlier does not count. Any synced
    // file without the temporary prefix is taken for the folder here, and its name is compared
    // below.
    const int folderSync = ops.find(
        [&](const FileEvent& e) { return e.op == "sync" && !isTemp(e.file); }, rename);
    QVERIFY2(lastWrite >= 0 && rename >= 0, "a new file is written and renamed");
    // A missing sync fails here too: lastWrite is at least 0 by now, so a negative tempSync cannot
    // be greater than it.
    QVERIFY2(lastWrite < tempSync && tempSync < rename, "the new file is synced before its rename");
    QVERIFY2(folderSync > rename, "the folder is synced after the rename");
    // The index is valid because the check above put it after a rename that is itself at least 0.
    QCOMPARE(QString::fromStdString(ops.events[static_cast<std::size_t>(folderSync)].file),
             QDir(QString::fromStdString(r.store.folder())).dirName());
    QVERIFY(r.store.read().find("\"Silo1Name\"=\"North\"") != std::string::npos);
}

// Makes sixteen writes between BeginUpdate and EndUpdate and counts renames, since each
// replacement of the file ends in one.
void TestRegistryDurability::anUpdateIsOneReplacement() {
    Recorded r;
    auto& registry = r.registry;
    registry->BeginUpdate();
    for (int n = 1; n <= 8; ++n) {
        registry->WriteString("Silo" + std::to_string(n) + "Name", "Silo " + std::to_string(n));
        registry->WriteBool("Silo" + std::to_string(n) + "Enabled", true);
    }
    QCOMPARE(count(r.ops, "rename"), 0);
    // No rename has happened yet, so this value cannot come from the settings file; the pending
    // changes must be visible to reads.
    QCOMPARE(registry->ReadString("Silo8Name"), std::string("Silo 8")); // seen inside it
    registry->EndUpdate();
    QCOMPARE(count(r.ops, "rename"), 1);
    const std::string file = r.store.read();
    QVERIFY(file.find("\"Silo1Name\"=\"Silo 1\"") != std::string::npos);
    QVERIFY(file.find("\"Silo8Enabled\"=dword:00000001") != std::string::npos);
}

// By the time the folder is synced the rename is done and the new text is in place. The write
// therefore counts as made, and the trouble is told through SyncProblem.
void TestRegistryDurability::folderSyncFailureIsToldNotFailed() {
    Recorded r;
    r.ops.failFolderSyncs = EIO;
    r.registry->WriteString("Silo1Name", "North"); // raises nothing
    QVERIFY(r.store.read().find("\"Silo1Name\"=\"North\"") != std::string::npos);
    const std::string problem = r.registry->SyncProblem();
    QVERIFY2(problem.find("saved") != std::string::npos &&
                 problem.find("Input/output error") != std::string::npos,
             problem.c_str());
}

// The write fails while the new file is being filled, before any rename, so the old file must keep
// every byte.
void TestRegistryDurability::fullDiskIsToldWithItsReason() {
    Recorded r;
    r.ops.failWrites = ENOSPC;
    const std::string failure = failureOf([&] { r.registry->WriteString("Silo1Name", "North"); });
    QVERIFY2(test::refusedWrite(failure, "Silo1Name", "No space left on device"), failure.c_str());
    QCOMPARE(r.store.read(), head); // untouched
    // The one file left is the settings file: the half-written new one has been removed.
    QCOMPARE(QDir(QString::fromStdString(r.store.folder())).entryList(QDir::Files).size(), 1);
}

// Counts how often the settings file is opened while accessors come and go, the file changes from
// outside, and the program saves it itself.
void TestRegistryDurability::unchangedFileIsParsedOnce() {
    TemporaryRegistry store;
    QVERIFY(store.write(head + "\"Silo1Name\"=\"North\"\r\n"));
    RecordingFileOps ops;
    io::setFileOps(&ops);
    // A failing QCOMPARE returns from the function at once, so the shim has to be taken off by a
    // destructor. Declared after ops, this object is destroyed before it.
    struct Restore {
        ~Restore() { io::setFileOps(nullptr); }
    } restore;
    // Five separate accessors read the value, yet the file may be opened only for the first.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(opened()->ReadString("Silo1Name"), std::string("North"));
    }
    QCOMPARE(ops.opens["registry.reg"], 1);
    // Changed behind the program's back (another size): read again.
    QVERIFY(store.write(head + "\"Silo1Name\"=\"North West\"\r\n"));
    QCOMPARE(opened()->ReadString("Silo1Name"), std::string("North West"));
    QCOMPARE(ops.opens["registry.reg"], 2);
    // The program's own save is kept as it was written: no read of it.
    opened()->WriteString("Silo2Name", "South");
    QCOMPARE(opened()->ReadString("Silo2Name"), std::string("South"));
    QCOMPARE(ops.opens["registry.reg"], 2);
}

// Follows one file from REGEDIT4 to version 5. Callers see UTF-8 throughout; only the bytes on
// disk change.
void TestRegistryDurability::textTheFileCannotHoldMakesItVersion5() {
    TemporaryRegistry store;
    const std::string before = head + "\"Silo1Name\"=\"Caf\xe9 Nord\"\r\n\r\n";
    QVERIFY(store.write(before));
    auto registry = opened();
    // The single byte e9 in the file reaches the caller as the two UTF-8 bytes c3 a9.
    QCOMPARE(registry->ReadString("Silo1Name"), std::string("Caf\xc3\xa9 Nord"));
    // What the ANSI code page can hold goes in exactly, and the file stays REGEDIT4.
    registry->WriteString("Silo1Name", "Caf\xc3\xa9 Nord \xe2\x82\xac");
    // On disk the e acute is e9 again and the euro sign, three bytes in UTF-8, is the single byte
    // 80.
    QVERIFY(store.read().find("\"Silo1Name\"=\"Caf\xe9 Nord \x80\"") != std::string::npos);
    // A CJK letter it cannot hold: the file becomes a version 5 one, as regedit writes it.
    registry->WriteString("Silo2Name", "\xe5\x8c\x97 Nord");
    // FF FE is the byte-order mark of UTF-16LE, which a REGEDIT4 file does not have.
    QCOMPARE(store.read().substr(0, 2), std::string("\xFF\xFE"));
    QCOMPARE(opened()->ReadString("Silo2Name"), std::string("\xe5\x8c\x97 Nord"));
    // The value written earlier has to be carried over into the new encoding along with the new
    // one.
    QCOMPARE(opened()->ReadString("Silo1Name"), std::string("Caf\xc3\xa9 Nord \xe2\x82\xac"));
}

// Opening a pipe for reading normally blocks until a writer comes. None comes here, so a plain
// open would hang the test instead of failing it.
void TestRegistryDurability::pipeIsRefusedWithoutWaiting() {
    TemporaryRegistry store;
    QCOMPARE(::mkfifo(store.path().c_str(), 0644), 0);
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(!registry.OpenKeyReadOnly("Granolux"));
    // Permission to create the key makes no difference: a store that cannot be loaded is not
    // opened for writing either.
    QVERIFY(!registry.OpenKey("Granolux", true));
    const std::string problem = RegistryLoadProblem();
    QVERIFY2(problem.find(store.path()) != std::string::npos &&
                 problem.find("not a regular file") != std::string::npos,
             problem.c_str());
}

void TestRegistryDurability::leftoversOfDeadWritersGoAtTheNextStart() {
    TemporaryRegistry store;
    QVERIFY(store.write(head));
    // The child exits at once, which gives a real process number whose owner has ended. waitpid
    // then reaps it, because an unreaped child would still count as an existing process.
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    QCOMPARE(::waitpid(dead, nullptr, 0), dead);
    // The process number in the name tells whose file it is: this one belongs to the ended child,
    // the next to the running test.
    const std::string leftover = store.path() + ".new-" + std::to_string(dead) + "-1";
    const std::string ours = store.path() + ".new-" + std::to_string(::getpid()) + "-999";
    QVERIFY(test::writeFileBytes(leftover, "REGEDIT4\r\n"));
    QVERIFY(test::writeFileBytes(ours, "REGEDIT4\r\n"));
    // The start-up load opens the key for reading only.
    TRegistry registry;
    registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
    QVERIFY(registry.OpenKeyReadOnly("Granolux"));
    QVERIFY(!QFile::exists(QString::fromStdString(leftover)));
    QVERIFY(QFile::exists(QString::fromStdString(ours))); // a live writer's
    QFile::remove(QString::fromStdString(ours));
}

QTEST_GUILESS_MAIN(TestRegistryDurability)
#include "test_registry_durability.moc"
