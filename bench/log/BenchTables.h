#pragma once
// Large log tables for the benchmarks, written straight into the file in big blocks (the table
// layer appends one durable record at a time, far too slowly to make ten million).
#include "platform/dbase/CreateTable.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace granolux::bench {

// A log table of the given number of records, each made by fill(i, record) as the 25 bytes
// of the log layout (deletion flag, Date, Time, Silo, weight).
template <typename Fill>
inline void WriteLogRecords(const std::string& path, std::int64_t records, Fill fill) {
    ::unlink(path.c_str());
    dbf::CreateTable(path, dbf::LogTableFields());
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    constexpr int Header = 161;
    constexpr int Record = 25;
    std::vector<char> block;
    block.reserve(1 << 22);
    off_t offset = Header;
    char record[Record + 8];
    for (std::int64_t i = 0; i < records; ++i) {
        fill(i, record);
        block.insert(block.end(), record, record + Record);
        if (block.size() >= (1u << 22) - Record || i + 1 == records) {
            if (::pwrite(fd, block.data(), block.size(), offset) !=
                static_cast<ssize_t>(block.size())) {
                std::perror("write");
                std::exit(1);
            }
            offset += static_cast<off_t>(block.size());
            block.clear();
        }
    }
    const char end = 0x1A;
    unsigned char count[4];
    for (int b = 0; b < 4; ++b) {
        count[b] = static_cast<unsigned char>((records >> (8 * b)) & 0xFF);
    }
    if (::pwrite(fd, &end, 1, offset) != 1 || ::pwrite(fd, count, 4, 4) != 4) {
        std::perror("write");
        std::exit(1);
    }
    ::fsync(fd); // so the first durable post does not pay for flushing the whole file
    ::close(fd);
}

inline void WriteLogTable(const std::string& path, std::int64_t records) {
    WriteLogRecords(path, records, [](std::int64_t i, char* record) {
        std::snprintf(record, 26, " 20110307%02d:%02d:%02d%d%7lld",
                      static_cast<int>(i / 3600 % 24), static_cast<int>(i / 60 % 60),
                      static_cast<int>(i % 60), static_cast<int>(i % 8 + 1),
                      static_cast<long long>(i % 10000000));
    });
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Resident memory of this process in KiB.
inline long residentKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::atol(line + 6);
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return kib;
}

// Folder for the tables: GRANOLUX_BENCH_DIR, or /tmp.
inline std::string benchDirectory() {
    const char* dir = std::getenv("GRANOLUX_BENCH_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

} // namespace granolux::bench
