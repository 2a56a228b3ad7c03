// Without HOME (a service, `env -i`), every path below the home folder comes from the password
// database, the report cache's too; none lands at the root of the file system.
#include "log/DataFolder.h"
#include "platform/base/Autostart.h"
#include "platform/base/HomeFolder.h"
#include "platform/registry/Registry.h"
#include "reports/ReportData.h"

#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace granolux;

class TestHomeFolder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutHomeThePasswordDatabaseNamesIt();
};

void TestHomeFolder::withoutHomeThePasswordDatabaseNamesIt() {
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] == '\0') {
        QSKIP("this user has no home folder in the password database");
    }
    const std::string home = user->pw_dir;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "GRANOLUX_REGISTRY"}) {
        qunsetenv(name);
    }
    QCOMPARE(HomeFolder(), home);
    QCOMPARE(RegistryFilePath(), home + "/.config/granolux/registry.reg");
    QCOMPARE(DefaultDataFolder(), home + "/.local/share/granolux");
    QCOMPARE(reports::DefaultCacheDirectory(), home + "/.cache/granolux");
    QCOMPARE(AutostartEntryPath(), home + "/.config/autostart/granolux.desktop");
    qputenv("HOME", "/srv/site");
    QCOMPARE(reports::DefaultCacheDirectory(), std::string("/srv/site/.cache/granolux"));
}

QTEST_GUILESS_MAIN(TestHomeFolder)
#include "tst_home_folder.moc"
