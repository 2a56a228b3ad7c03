#pragma once
// Reads a table back through an independent dBase reader (Debian's python3-dbfread) so the
// tests see what other programs see in the files this program writes.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <vector>

namespace granolux::test {

struct DbfReadResult {
    bool available = false; // python3 with dbfread found
    bool readable = false;  // dbfread read the file
    QString error;
    int numrecords = 0; // the header's count
    int deleted = 0;
    QStringList fieldNames;
    std::vector<QStringList> records; // live records, empty values as ""
};

inline DbfReadResult dbfread(const QString& path) {
    DbfReadResult result;
    const QString script =
        qEnvironmentVariable("GRANOLUX_SOURCE_DIR") + "/tests/platform/dbase/dbfread_dump.py";
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess process;
        process.start(python, {script, path});
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            continue;
        }
        if (process.exitCode() == 3) {
            continue; // this python has no dbfread
        }
        result.available = true;
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        if (process.exitCode() != 0) {
            result.error = json.value("error").toString();
            return result;
        }
        result.readable = true;
        result.numrecords = json.value("numrecords").toInt();
        result.deleted = json.value("deleted").toInt();
        for (const auto& f : json.value("fields").toArray()) {
            result.fieldNames << f.toArray().at(0).toString();
        }
        for (const auto& r : json.value("records").toArray()) {
            QStringList values;
            for (const auto& v : r.toArray()) {
                values << (v.isNull() ? QString() : v.toString());
            }
            result.records.push_back(values);
        }
        return result;
    }
    return result;
}

} // namespace granolux::test

// Skips the test when no independent reader is installed.
#define GRANOLUX_DBFREAD(var, path)                                                                \
    const granolux::test::DbfReadResult var = granolux::test::dbfread(path);                       \
    if (!var.available) {                                                                          \
        QSKIP("python3-dbfread is not installed");                                                 \
    }
