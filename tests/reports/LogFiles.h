#pragma once
// Log tables of a known shape for the report tests: records written straight into the file
// (any bytes, deleted ones too), the header's count kept right.
#include "platform/dbase/CreateTable.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

namespace granolux::test {

struct LogRecord {
    std::string date; // yyyymmdd
    std::string time; // hh:mm:ss
    std::string silo;
    std::string weight;
    bool deleted = false;
};

using Records = std::vector<LogRecord>;

inline std::string fieldBytes(const std::string& text, std::size_t width, bool right) {
    std::string t = text.substr(0, width);
    const std::string pad(width - t.size(), ' ');
    return right ? pad + t : t + pad;
}

// Record bytes of the log layout (Date D 8, Time C 8, Silo N 1, weight C 7).
inline QByteArray recordBytes(const LogRecord& r) {
    const std::string bytes = std::string(r.deleted ? "*" : " ") + fieldBytes(r.date, 8, false) +
                              fieldBytes(r.time, 8, false) + fieldBytes(r.silo, 1, true) +
                              fieldBytes(r.weight, 7, false);
    return QByteArray::fromStdString(bytes);
}

// Appends records to a log table at path, making the table first when it is not there.
inline bool appendLog(const QString& path, const std::vector<LogRecord>& records) {
    if (!QFile::exists(path)) {
        dbf::CreateTable(path.toStdString(), dbf::LogTableFields());
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) {
        return false;
    }
    QByteArray bytes = f.readAll();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int header = p[8] | (p[9] << 8);
    const int length = p[10] | (p[11] << 8);
    quint32 count = p[4] | (p[5] << 8) | (p[6] << 16) | (quint32(p[7]) << 24);
    bytes.truncate(header + static_cast<int>(count) * length);
    for (const auto& r : records) {
        bytes += recordBytes(r);
        ++count;
    }
    bytes += char(0x1A);
    for (int b = 0; b < 4; ++b) {
        bytes[4 + b] = static_cast<char>((count >> (8 * b)) & 0xFF);
    }
    f.seek(0);
    return f.write(bytes) == bytes.size() && f.resize(bytes.size());
}

} // namespace granolux::test
