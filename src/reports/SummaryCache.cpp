// Reading the table into a summary, with the summary kept on disk between runs.
//
// The cache holds, beside the summary, what the table looked like when it was read: its
// identity and times (stat), a hash of its header's structure, and a hash per block of the
// records read. It is used as it is when stat shows no write since; otherwise the blocks it
// covers are hashed again: when they all match, the table only grew and the records after them
// are added; any other difference (an edit, a delete, another program's rewrite) means a new
// build. A cache of another table, another threshold, another format or with a bad checksum is
// ignored.
#include "reports/SummaryCache.h"

#include "platform/base/HomeFolder.h"
#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/FileIO.h"
#include "platform/dbase/ReadOnlyFile.h"
#include "platform/dbase/RecordScanner.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::reports {
namespace {

constexpr char Magic[8] = {'G', 'X', 'S', 'U', 'M', 'M', 'R', 'Y'};
// 2: the time of each hour's first reading.
constexpr std::uint32_t FormatVersion = 2;
constexpr std::int64_t BlockRecords = CacheBlockRecords;

// r has to be between 1 and 63, because a shift by 64 is undefined for a 64-bit value.
std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// A fast 64-bit hash (four lanes of multiply-rotate, then a final mix); it finds changes, it
// is not meant to resist a forger.
std::uint64_t hashBytes(const char* p, std::size_t n, std::uint64_t seed = 0) {
    constexpr std::uint64_t K1 = 0x9E3779B185EBCA87ULL;
    constexpr std::uint64_t K2 = 0xC2B2AE3D27D4EB4FULL;
    std::uint64_t h[4] = {seed + K1 + K2, seed + K2, seed, seed - K1};
    std::size_t i = 0;
    // Takes whole 32-byte groups, 8 bytes to each lane. With n = 70 it handles 64 bytes and leaves
    // 6 for the byte loop below; with n under 32 it does not run and the lanes keep their starting
    // values.
    for (; i + 32 <= n; i += 32) {
        for (int l = 0; l < 4; ++l) {
            std::uint64_t w = 0;
            std::memcpy(&w, p + i + static_cast<std::size_t>(l) * 8, 8);
            h[l] = rotl(h[l] + w * K2, 31) * K1;
        }
    }
    std::uint64_t acc = rotl(h[0], 1) + rotl(h[1], 7) + rotl(h[2], 12) + rotl(h[3], 18) + n;
    for (; i < n; ++i) {
        acc = (acc ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ULL;
    }
    acc ^= acc >> 33;
    acc *= K2;
    acc ^= acc >> 29;
    acc *= K1;
    acc ^= acc >> 32;
    return acc;
}

using FileState = TableState;
using Cached = CacheContents;

FileState stateOf(const struct stat& st) {
    FileState s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    // The change time is kept beside the modification time because a program can set the latter
    // back, while the former still moves.
    s.ctimeSec = st.st_ctim.tv_sec;
    s.ctimeNsec = st.st_ctim.tv_nsec;
    return s;
}

// Appends values as they lie in memory, in the machine's byte order and without tags, so a field
// is known by its position alone. Reader has to take them in the same order and with the same
// types. put suits plain values only; strings go through text, which writes their length first.
class Writer {
public:
    template <typename T> void put(const T& v) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void text(const std::string& s) {
        put(static_cast<std::uint32_t>(s.size()));
        out += s;
    }
    std::string out;
};

// Takes back what Writer wrote, up to end. It keeps a reference to bytes, which have to outlive
// it. pos_ never passes end_, so end_ - pos_ cannot wrap, and a length from the file is compared
// with what is left before it is used.
class Reader {
public:
    Reader(const std::string& bytes, std::size_t end) : data_(bytes), end_(end) {}
    template <typename T> bool get(T& v) {
        if (end_ - pos_ < sizeof v) {
            return false;
        }
        std::memcpy(&v, data_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return true;
    }
    bool text(std::string& s) {
        std::uint32_t n = 0;
        if (!get(n) || end_ - pos_ < n) {
            return false;
        }
        s.assign(data_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    std::size_t left() const { return end_ - pos_; }
    bool done() const { return pos_ == end_; }

private:
    const std::string& data_;
    std::size_t end_;
    std::size_t pos_ = 0;
};

std::string serialise(const Cached& c) {
    Writer w;
    w.out.append(Magic, sizeof Magic);
    w.put(FormatVersion);
    w.text(c.table);
    w.put(c.threshold);
    w.put(c.state);
    w.put(c.headerHash);
    w.put(c.summary.records);
    w.put(static_cast<std::uint64_t>(c.blocks.size()));
    for (auto b : c.blocks) {
        w.put(b);
    }
    w.put(c.tailHash);
    const LeftOut& l = c.summary.leftOut;
    w.put(l.deleted);
    w.put(l.notNumber);
    w.put(l.siloOutside);
    w.put(l.badTime);
    for (const auto& s : c.summary.silos) {
        w.put(static_cast<std::uint8_t>(s.seen ? 1 : 0));
        w.put(s.lastWeight);
        w.put(s.lastTime);
        w.put(static_cast<std::uint64_t>(s.hours.size()));
        for (const auto& h : s.hours) {
            w.put(h.hour);
            w.put(h.count);
            w.put(h.first);
            w.put(h.min);
            w.put(h.max);
            w.put(h.last);
            w.put(h.rises);
            w.put(h.falls);
            w.put(h.noise);
            w.put(h.firstTime);
            w.put(h.lastTime);
        }
    }
    w.put(hashBytes(w.out.data(), w.out.size()));
    return w.out;
}

constexpr std::size_t HourBytes = 4 + 4 + 8 * 7 + 8 + 8;
// Hours from year 1 to year 9999, the dates a log can hold.
const std::int64_t FirstHour = std::int64_t{DayNumber(1, 1, 1)} * 24;
const std::int64_t LastHour = std::int64_t{DayNumber(9999, 12, 31)} * 24 + 23;

bool finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// What a log's readings can give: finite figures in their order, times inside their hour.
bool soundHour(const HourSummary& h) {
    const std::int64_t start = std::int64_t{h.hour} * 3600;
    return h.count > 0 && h.hour >= FirstHour && h.hour <= LastHour &&
           finite({h.first, h.min, h.max, h.last, h.rises, h.falls, h.noise}) &&
           h.min <= h.first && h.first <= h.max && h.min <= h.last && h.last <= h.max &&
           h.rises >= 0 && h.falls >= 0 && h.noise >= 0 && h.firstTime >= start &&
           h.firstTime <= h.lastTime && h.lastTime < start + 3600;
}

bool deserialise(const std::string& bytes, std::int64_t maxRecords, Cached& c) {
    std::uint64_t sum = 0;
    if (bytes.size() < sizeof Magic + sizeof sum ||
        std::memcmp(bytes.data(), Magic, sizeof Magic) != 0) {
        return false;
    }
    const std::size_t body = bytes.size() - sizeof sum;
    std::memcpy(&sum, bytes.data() + body, sizeof sum);
    if (sum != hashBytes(bytes.data(), body)) {
        return false;
    }
    Reader r(bytes, body);
    char magic[sizeof Magic];
    std::uint32_t version = 0;
    std::uint64_t blocks = 0;
    for (char& m : magic) {
        r.get(m);
    }
    // Every count is checked against what is left of the file before anything is made of it.
    if (!r.get(version) || version != FormatVersion || !r.text(c.table) || !r.get(c.threshold) ||
        !std::isfinite(c.threshold) || c.threshold < 0 || !r.get(c.state) ||
        !r.get(c.headerHash) || !r.get(c.summary.records) || c.summary.records < 0 ||
        c.summary.records > maxRecords || !r.get(blocks) || blocks > r.left() / 8 ||
        static_cast<std::uint64_t>(c.summary.records / BlockRecords) != blocks) {
        return false;
    }
    c.blocks.resize(blocks);
    for (auto& b : c.blocks) {
        r.get(b);
    }
    LeftOut& l = c.summary.leftOut;
    if (!r.get(c.tailHash) || !r.get(l.deleted) || !r.get(l.notNumber) ||
        !r.get(l.siloOutside) || !r.get(l.badTime) || l.deleted < 0 || l.notNumber < 0 ||
        l.siloOutside < 0 || l.badTime < 0) {
        return false;
    }
    c.summary.threshold = c.threshold;
    // Readings and records left out add up to the records read.
    std::int64_t readings = 0;
    for (auto& s : c.summary.silos) {
        std::uint8_t seen = 0;
        std::uint64_t hours = 0;
        if (!r.get(seen) || seen > 1 || !r.get(s.lastWeight) || !std::isfinite(s.lastWeight) ||
            !r.get(s.lastTime) || !r.get(hours) || hours > r.left() / HourBytes ||
            hours > static_cast<std::uint64_t>(c.summary.records)) {
            return false;
        }
        s.seen = seen != 0;
        s.hours.resize(hours);
        std::int32_t previous = INT_MIN;
        for (auto& h : s.hours) {
            if (!r.get(h.hour) || !r.get(h.count) || !r.get(h.first) || !r.get(h.min) ||
                !r.get(h.max) || !r.get(h.last) || !r.get(h.rises) || !r.get(h.falls) ||
                !r.get(h.noise) || !r.get(h.firstTime) || !r.get(h.lastTime) ||
                h.hour <= previous || !soundHour(h)) {
                return false;
            }
            previous = h.hour;
            readings += h.count;
        }
        if (s.seen == s.hours.empty()) {
            return false;
        }
        // The latest reading is the last hour's.
        if (s.seen && (s.lastTime != s.hours.back().lastTime || s.lastWeight != s.hours.back().last)) {
            return false;
        }
    }
    return r.done() && readings + l.total() == c.summary.records;
}

// Links are resolved, so a table reached by two names gets one cache. canonicalFilePath is empty
// for a file that does not exist, and then the plain absolute path serves.
std::string absolutePath(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    const QString canonical = info.canonicalFilePath();
    return (canonical.isEmpty() ? info.absoluteFilePath() : canonical).toStdString();
}

// Reads records [first, end) block by block, hashing each block; adds the records from
// `from` on to the builder. False when cancelled.
class BlockReader {
public:
    // layout and path are kept by reference and have to outlive the reader. The buffer for one
    // full block is allocated once here and reused by each read.
    BlockReader(int fd, const dbf::Layout& layout, const std::string& path)
        : fd_(fd), layout_(layout), path_(path),
          buffer_(static_cast<std::size_t>(BlockRecords) *
                  static_cast<std::size_t>(layout.recordLength)) {}

    // Hash of the block starting at record first with count records; the bytes stay in
    // buffer() until the next read.
    std::uint64_t read(std::int64_t first, std::int64_t count) {
        const std::size_t bytes =
            static_cast<std::size_t>(count) * static_cast<std::size_t>(layout_.recordLength);
        int error = 0;
        const std::size_t done =
            dbf::ReadAt(fd_, buffer_.data(), bytes, static_cast<off_t>(layout_.recordOffset(first)),
                        &error);
        if (error != 0) {
            throw EDatabaseError("Cannot read table '" + path_ + "': " + std::strerror(error));
        }
        if (done != bytes) {
            throw EDatabaseError("Cannot read table '" + path_ + "': it became shorter");
        }
        // The first record number is the seed, so the hash depends on the block's place as well as
        // its bytes. A comparison is meaningful only with the same first and count.
        return hashBytes(buffer_.data(), bytes, static_cast<std::uint64_t>(first));
    }
    const char* buffer() const { return buffer_.data(); }

private:
    int fd_;
    const dbf::Layout& layout_;
    const std::string& path_;
    std::vector<char> buffer_;
};

// The cache file's bytes, read only when it is a regular file of this user's (a link is
// never followed) and no larger than the log can justify.
bool readCache(const std::string& path, std::uint64_t limit, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              static_cast<std::uint64_t>(st.st_size) <= limit;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        int error = 0;
        ok = dbf::ReadAt(fd, bytes.data(), bytes.size(), 0, &error) == bytes.size() && error == 0;
    }
    ::close(fd);
    return ok;
}

// Replaces the cache file, or makes it. Written beside it and renamed over it, and only over
// a regular file of this user's: whatever else stands at its path (a link, a device, a
// folder) is left alone. "" or why it was not written.
std::string writeCache(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return std::strerror(errno);
    }
    auto fail = [dir](int error) {
        ::close(dir);
        return std::string(std::strerror(error));
    };
    struct stat old {};
    if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(old.st_mode) || old.st_uid != ::geteuid())) {
        ::close(dir);
        return "it is not a regular file of this user's, so it is left alone";
    }
    const std::string temp = name + ".new-" + std::to_string(::getpid());
    ::unlinkat(dir, temp.c_str(), 0);
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0) {
        return fail(errno);
    }
    int error = 0;
    if (dbf::WriteAt(fd, bytes.data(), bytes.size(), 0, &error) != bytes.size() || ::fsync(fd) != 0) {
        error = error != 0 ? error : errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Checked again at the last moment: the rename only ever replaces a regular file.
    if (error == 0 && ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(old.st_mode) || old.st_uid != ::geteuid())) {
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return "it is not a regular file of this user's, so it is left alone";
    }
    if (error == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(error);
    }
    ::fsync(dir);
    ::close(dir);
    return {};
}

} // namespace

std::string EncodeCache(const CacheContents& contents) {
    return serialise(contents);
}

bool DecodeCache(const std::string& bytes, std::int64_t maxRecords, CacheContents& contents) {
    return deserialise(bytes, maxRecords, contents);
}

std::uint64_t CacheSizeLimit(std::int64_t records, std::size_t tablePathSize) {
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(records, 0));
    // Fixed fields, the path, a hash per block, at most one hour per record.
    return 512 + tablePathSize + (n / BlockRecords + 1) * 8 + n * HourBytes;
}

std::array<std::vector<ReadingPoint>, SiloCount> ReadingsOfDays(const std::string& tablePath,
                                                                int fromDay, int toDay) {
    dbf::ReadOnlyFile file(tablePath);
    const dbf::Layout layout = dbf::ReadLayout(file.fd(), tablePath);
    Summary scratch;
    SummaryBuilder parser(layout, tablePath, scratch);
    const std::int64_t from = std::int64_t{fromDay} * 86400;
    const std::int64_t to = (std::int64_t{toDay} + 1) * 86400;
    constexpr std::int64_t Block = 4096;
    // (time, record) for a stable order of readings within one second.
    std::array<std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, double>>, SiloCount>
        found;
    for (std::int64_t end = layout.wholeRecords; end > 0; end -= Block) {
        const std::int64_t first = std::max<std::int64_t>(0, end - Block);
        dbf::RecordScanner scan(file.fd(), layout, end, first, tablePath);
        bool late = false;
        while (const char* record = scan.next()) {
            int silo = 0;
            std::int64_t wall = 0;
            double weight = 0;
            if (!parser.readingOf(record, silo, wall, weight)) {
                continue;
            }
            late = late || wall >= from;
            if (wall >= from && wall < to) {
                found[static_cast<std::size_t>(silo - 1)].push_back({{wall, scan.record()}, weight});
            }
        }
        if (!late) {
            break;
        }
    }
    std::array<std::vector<ReadingPoint>, SiloCount> out;
    for (std::size_t n = 0; n < found.size(); ++n) {
        std::sort(found[n].begin(), found[n].end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out[n].reserve(found[n].size());
        for (const auto& [key, weight] : found[n]) {
            out[n].push_back({key.first, weight});
        }
    }
    return out;
}

std::string DefaultCacheDirectory() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is to be ignored, as the base directory rules say.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/granolux";
    }
    // Without HOME (a service, `env -i`) the password database names the home folder.
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.cache/granolux";
}

std::string CacheFilePath(const std::string& tablePath, const std::string& cacheDirectory) {
    const std::string table = absolutePath(tablePath);
    char name[40];
    std::snprintf(name, sizeof name, "summary-%016llx.bin",
                  static_cast<unsigned long long>(hashBytes(table.data(), table.size())));
    const std::string folder = cacheDirectory.empty() ? DefaultCacheDirectory() : cacheDirectory;
    return folder.empty() ? std::string() : folder + "/" + name;
}

BuildResult BuildSummary(const std::string& tablePath, const BuildOptions& options) {
    dbf::ReadOnlyFile file(tablePath);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        throw EDatabaseError("Cannot read table '" + tablePath + "': " + std::strerror(errno));
    }
    const dbf::Layout layout = dbf::ReadLayout(file.fd(), tablePath);
    std::string header(static_cast<std::size_t>(layout.headerLength), '\0');
    dbf::ReadAt(file.fd(), header.data(), header.size(), 0);
    // The structure only: the record count and the date of the last update change on appends.
    std::memset(header.data() + 1, 0, 7);
    const std::uint64_t headerHash = hashBytes(header.data(), header.size());
    const std::int64_t total = layout.wholeRecords;

    Cached now;
    now.table = absolutePath(tablePath);
    now.threshold = options.threshold;
    now.state = stateOf(st);
    now.headerHash = headerHash;
    now.summary.threshold = options.threshold;
    BuildResult result;
    const std::string cacheFile = options.useCache ? CacheFilePath(tablePath, options.cacheDirectory)
                                                   : std::string();
    BlockReader reader(file.fd(), layout, tablePath);
    auto progress = [&](std::int64_t done) {
        return !options.progress || options.progress(done, total);
    };

    std::int64_t from = 0; // first record to add
    if (options.useCache) {
        std::string bytes;
        Cached old;
        if (readCache(cacheFile, CacheSizeLimit(total, now.table.size()), bytes) &&
            deserialise(bytes, total, old) && old.table == now.table &&
            old.threshold == now.threshold && old.headerHash == headerHash &&
            old.summary.records <= total) {
            if (old.state == now.state && old.summary.records == total) {
                result.kind = BuildKind::Reused;
                result.summary = std::move(old.summary);
                return result;
            }
            bool same = true;
            const auto whole = static_cast<std::int64_t>(old.blocks.size());
            for (std::int64_t b = 0; b < whole && same; ++b) {
                same = reader.read(b * BlockRecords, BlockRecords) == old.blocks[b];
                if (!progress(b * BlockRecords)) {
                    result.kind = BuildKind::Cancelled;
                    return result;
                }
            }
            const std::int64_t tail = old.summary.records - whole * BlockRecords;
            if (same && tail > 0) {
                same = reader.read(whole * BlockRecords, tail) == old.tailHash;
            }
            if (same) {
                from = old.summary.records;
                now.blocks = std::move(old.blocks);
                now.summary = std::move(old.summary);
                now.summary.records = from;
                result.kind = BuildKind::Extended;
            }
        }
    }

    SummaryBuilder builder(layout, tablePath, now.summary);
    if (from == 0) {
        now.summary = Summary{};
        now.summary.threshold = options.threshold;
        now.blocks.clear();
        result.kind = BuildKind::Built;
    }
    const auto recordLength = static_cast<std::size_t>(layout.recordLength);
    for (std::int64_t block = from / BlockRecords; block * BlockRecords < total; ++block) {
        const std::int64_t first = block * BlockRecords;
        const std::int64_t count = std::min(BlockRecords, total - first);
        const std::uint64_t hash = reader.read(first, count);
        if (count == BlockRecords) {
            now.blocks.resize(static_cast<std::size_t>(block));
            now.blocks.push_back(hash);
        } else {
            now.tailHash = hash;
        }
        for (std::int64_t r = std::max(from, first); r < first + count; ++r) {
            builder.add(reader.buffer() + static_cast<std::size_t>(r - first) * recordLength);
        }
        if (!progress(first + count)) {
            result.kind = BuildKind::Cancelled;
            return result;
        }
    }
    if (total % BlockRecords == 0) {
        now.tailHash = 0;
    }
    // Silos with records out of time order: their readings again, sorted.
    const auto outOfOrder = builder.outOfOrder();
    if (std::find(outOfOrder.begin(), outOfOrder.end(), true) != outOfOrder.end()) {
        Summary scratch;
        scratch.threshold = options.threshold;
        SummaryBuilder reader2(layout, tablePath, scratch);
        std::array<std::vector<std::pair<std::int64_t, double>>, SiloCount> readings;
        dbf::RecordScanner scan(file.fd(), layout, total, 0, tablePath);
        while (const char* record = scan.next()) {
            int silo = 0;
            std::int64_t wall = 0;
            double weight = 0;
            if (reader2.readingOf(record, silo, wall, weight) &&
                outOfOrder[static_cast<std::size_t>(silo - 1)]) {
                readings[static_cast<std::size_t>(silo - 1)].emplace_back(wall, weight);
            }
        }
        for (int n = 1; n <= SiloCount; ++n) {
            if (outOfOrder[static_cast<std::size_t>(n - 1)]) {
                builder.remake(n, std::move(readings[static_cast<std::size_t>(n - 1)]));
            }
        }
    }

    if (options.useCache && cacheFile.empty()) {
        result.cacheWarning = "The report summary cannot be kept: neither XDG_CACHE_HOME nor HOME "
                              "is set and the password database names no home folder";
    } else if (options.useCache) {
        const std::string why = writeCache(cacheFile, serialise(now));
        if (!why.empty()) {
            result.cacheWarning = "The report summary could not be kept in '" + cacheFile +
                                  "': " + why;
        }
    }
    result.summary = std::move(now.summary);
    return result;
}

} // namespace granolux::reports
