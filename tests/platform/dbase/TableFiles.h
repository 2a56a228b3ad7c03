#pragma once
// Small helpers for tests that work on table files in temporary folders.
#include "platform/dbase/CreateTable.h"
#include "platform/dbase/Table.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>

namespace granolux::test {

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QString fixturePath(const QString& name) {
    return qEnvironmentVariable("GRANOLUX_SOURCE_DIR") + "/tests/platform/dbase/fixtures/" + name;
}

// Copies a fixture into dir (writable) and returns its path there.
inline QString copyFixture(const QTemporaryDir& dir, const QString& name,
                           const QString& as = QString()) {
    const QString target = dir.filePath(as.isEmpty() ? name : as);
    writeBytes(target, readBytes(fixturePath(name)));
    return target;
}

// The header's record count.
inline std::uint32_t headerCount(const QByteArray& file) {
    if (file.size() < 8) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData());
    return p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
}

// An empty log table "LOG.DBF" in dir, opened on table (named tbLog).
inline void openNewLogTable(TTable& table, const QTemporaryDir& dir,
                            const std::string& name = "LOG.DBF") {
    dbf::CreateTable(dir.filePath(QString::fromStdString(name)).toStdString(),
                     dbf::LogTableFields());
    table.setName("tbLog");
    table.setDatabaseName(dir.path().toStdString() + "/");
    table.setTableName(name);
    table.Open();
}

// Appends and posts one record with the given texts (fields in table order).
inline void appendRecord(TTable& table, const std::vector<std::string>& texts) {
    table.Append();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        table.Fields(static_cast<int>(i)).SetAsString(texts[i]);
    }
    table.Post();
}

} // namespace granolux::test
