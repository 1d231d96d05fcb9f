// INI profile files on POSIX, written to the behaviour of the Windows profile calls.
//
// Map of this file:
//   1. Lines: splitting a file and reading each line as the profile calls do
//   2. The parsed copy of each file, kept while the file is unchanged
//   3. Queries on a parsed file: sections, keys, listings
//   4. Copying answers out: values, lists, integers
//   5. Writing: the changed bytes in place when one write can carry them, or else written into
//      the file's twin, which then changes names with the file
//   6. The profile calls
//
// One process-wide lock orders the calls of all threads, as the system's own profile calls are
// serialised, so that two writers never lose each other's keys; it also guards the parsed copies.
// A reader never sees half a file: a write either replaces the file whole, or changes bytes within
// one page of it in one call and puts them back when it could not be written completely.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gb_text.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/profile_layout.h"
#include "platform/profile_rules.h"

namespace plat {

namespace {

// ---------------------------------------------------------------------------------------------
// 1. Lines

std::mutex& ProfileMutex()
{
    static std::mutex m;
    return m;
}

using gb_text::IsBlank;

std::string Trimmed(std::string_view text)
{
    return std::string(gb_text::Trimmed(text));
}

std::string Trimmed(const char* text, std::size_t length)
{
    return Trimmed(std::string_view(text, length));
}

enum class LineKind { Blank, Section, Key };

struct Line {
    std::string raw;        // as in the file, without its line end
    LineKind kind = LineKind::Blank;
    std::string name;       // section name or key, trimmed
    std::string value;      // after the first '=', trimmed
    bool hasValue = false;  // a key line without '=' has no value and reads as missing
    bool comment = false;   // a key line beginning with ';': found by name, left out of listings
};

// The position of the last ']' that is not the second byte of a two-byte character, or npos.
std::size_t LastSingleBracket(const std::string& text)
{
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (gb_text::IsDoubleByteAt(text.data(), text.size(), i)) {
            ++i;
        } else if (text[i] == ']') {
            last = i;
        }
    }
    return last;
}

// A line is a section header when its first non-blank is '[' and a ']' follows somewhere; the name
// runs to the last ']', and whatever follows that is ignored. A '[' without a ']' begins a key, and
// so does a ';', as the system reads them back.
Line ParseLine(std::string raw)
{
    Line line;
    line.raw = std::move(raw);
    const std::string text = Trimmed(line.raw);
    if (text.empty()) return line;
    if (text[0] == '[') {
        const std::size_t close = LastSingleBracket(text);
        if (close != std::string::npos) {
            line.kind = LineKind::Section;
            line.name = Trimmed(text.data() + 1, close - 1);
            return line;
        }
    }
    line.kind = LineKind::Key;
    line.comment = text[0] == ';';
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        line.name = text;
        return line;
    }
    line.name = Trimmed(text.data(), equals);
    line.value = Trimmed(text.data() + equals + 1, text.size() - equals - 1);
    line.hasValue = true;
    return line;
}

bool SameName(const std::string& a, const std::string& b)
{
    return gb_text::EqualNoCase(a.data(), a.size(), b.data(), b.size());
}

using LineList = std::list<Line>;
using LineIt = LineList::iterator;

// Where a section's new keys go: after its last entry, which is its header while it has none. The
// lines before the first header, the section named "", may have no line at all.
struct SectionEnd {
    LineIt last;
    bool empty = false;  // only for "": no line yet, new keys go to the start of the file
};

struct ParsedFile {
    // A list, so that a line added or changed leaves every other line where it is, and the index
    // below stays good without being rebuilt.
    LineList lines;
    // Every line of the file ends in CR LF. Only then are the file's bytes those that a rewrite
    // would leave, which writes every line with CR LF, so that a change may be written in place.
    bool crLfLines = false;
    // The file's bytes while crLfLines, kept so that a change written in place knows the old bytes
    // it replaces, and a rewrite has the new file's bytes without joining every line again.
    std::string image;
    // The line of each key that a look-up finds, by IndexKey, and the end of the first section of
    // each folded name; built on the first look-up and kept up to date by every edit that adds or
    // changes a line. An edit that removes lines drops it, to be built again when next needed.
    std::unordered_map<std::string, LineIt> keyLines;
    std::unordered_map<std::string, SectionEnd> sectionEnds;
    bool indexed = false;
};

using gb_text::Folded;

// Names hold no NUL, so the NUL keeps every pair of section and key apart.
std::string IndexKey(const std::string& section, const std::string& key)
{
    return Folded(section) + '\0' + Folded(key);
}

// Splits content at CR LF, LF or a lone CR; the line ends are not kept.
ParsedFile ParseContent(std::string content)
{
    ParsedFile file;
    bool crLfOnly = true;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\r' && content[i] != '\n') continue;
        file.lines.push_back(ParseLine(content.substr(start, i - start)));
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
            ++i;
        } else {
            crLfOnly = false;
        }
        start = i + 1;
    }
    if (start < content.size()) {
        file.lines.push_back(ParseLine(content.substr(start)));
        crLfOnly = false;
    }
    file.crLfLines = crLfOnly && !content.empty();
    if (file.crLfLines) file.image = std::move(content);
    return file;
}

// ---------------------------------------------------------------------------------------------
// 2. Parsed copies
//
// A file's parsed copy is used while the file's device, inode, size and modification time (in
// nanoseconds) are those it had when it was read. The time alone would not do: a rewrite of the
// same size within one tick of the file system's clock keeps it, and a renamed temporary may get
// the inode of the file it replaced. The library's own writes therefore update the copy and its
// stamp themselves, and only changes made by others are found through the stamp. Guarded by
// ProfileMutex.

struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modifiedNs;

    bool operator==(const Stamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
};

Stamp StampOf(const struct stat& status)
{
    return Stamp{status.st_dev, status.st_ino, status.st_size,
                 static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// A second file beside a file of CR LF lines, of the layer's own making, that holds the file's
// bytes but for the ranges it lists as stale. A change that cannot be written into the file in
// place is written into the twin instead, where a half-done write harms nothing, and the two names
// are then exchanged in one step: the file is whole before and after, and the twin holds the old
// bytes, which differ from the new ones only from the change on. A change thus costs the bytes
// from it to the end of the file, and the stale ranges of the changes written in place since the
// last exchange, rather than the whole file.
//
// The twin is named as the library's temporaries are (the file's name, ".~", the process id, "."
// and a number), so that the twins of a process that died are swept away with its temporaries; it
// is removed with the parsed copy it belongs to.
class Twin {
public:
    Twin() = default;
    Twin(Twin&& other) noexcept { *this = std::move(other); }
    Twin& operator=(Twin&& other) noexcept
    {
        if (this != &other) {
            Remove();
            path_ = std::move(other.path_);
            other.path_.clear();
            holdsImage = other.holdsImage;
            stamp = other.stamp;
            size = other.size;
            stale = std::move(other.stale);
            other.holdsImage = false;
        }
        return *this;
    }
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
    ~Twin() { Remove(); }

    // The twin's name, made on first use.
    const std::string& PathFor(const std::string& file)
    {
        if (path_.empty()) {
            // The number lies above any that the other temporaries of this process are given.
            static std::uint64_t counter = 0;
            path_ = file + ".~" + std::to_string(::getpid()) + "." + std::to_string(10000000000ULL + counter++);
        }
        return path_;
    }
    // The name no longer names the twin (it was renamed onto the file, or removed).
    void Forget()
    {
        path_.clear();
        holdsImage = false;
        stale.clear();
    }

    // The image's bytes from begin to end (npos: to the end) may differ from the twin's.
    void MarkStale(std::size_t begin, std::size_t end)
    {
        if (!holdsImage || begin >= end) return;
        std::vector<std::pair<std::size_t, std::size_t>> merged;
        merged.reserve(stale.size() + 1);
        bool placed = false;
        for (const auto& range : stale) {
            if (range.second < begin) {
                merged.push_back(range);
            } else if (end < range.first) {
                if (!placed) merged.emplace_back(begin, end);
                placed = true;
                merged.push_back(range);
            } else {
                begin = std::min(begin, range.first);
                end = std::max(end, range.second);
            }
        }
        if (!placed) merged.emplace_back(begin, end);
        std::sort(merged.begin(), merged.end());
        // Past a few dozen ranges one range from the first on does as well.
        if (merged.size() > kMaxStaleRanges) merged.assign(1, {merged.front().first, std::string::npos});
        stale = std::move(merged);
    }

    bool holdsImage = false;  // the twin's bytes are the image's, but for the stale ranges
    Stamp stamp{};            // the twin's, while holdsImage
    std::size_t size = 0;     // the twin's length, while holdsImage
    std::vector<std::pair<std::size_t, std::size_t>> stale;

private:
    static constexpr std::size_t kMaxStaleRanges = 32;

    void Remove()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }
    std::string path_;
};

struct CachedFile {
    Stamp stamp;
    ParsedFile file;
    Twin twin;
};

// The library keeps a handful of profile files; beyond this many, one copy is dropped to make room
// and its file is read again when next asked for.
constexpr std::size_t kMaxCachedFiles = 16;

std::unordered_map<std::string, CachedFile>& Cache()
{
    static std::unordered_map<std::string, CachedFile> cache;
    return cache;
}

void Remember(const std::string& path, const Stamp& stamp, ParsedFile file)
{
    auto& cache = Cache();
    if (cache.size() >= kMaxCachedFiles && cache.find(path) == cache.end()) cache.erase(cache.begin());
    cache[path] = CachedFile{stamp, std::move(file), Twin()};
}

bool ReadAll(int fd, std::string* content)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content->append(chunk, static_cast<std::size_t>(n));
    }
}

enum class ReadOutcome { Read, Missing, Failed };

// The parsed copy of the file at path, read afresh when the file changed. The pointer stays valid
// until the next call that changes the cache, all under ProfileMutex.
ReadOutcome Load(const std::string& path, CachedFile** out)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        Cache().erase(path);
        return missing ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    auto found = Cache().find(path);
    if (found != Cache().end() && found->second.stamp == StampOf(status)) {
        *out = &found->second;
        return ReadOutcome::Read;
    }
    if (found != Cache().end()) Cache().erase(found);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    std::string content;
    // The stamp is taken from the open file before reading it, so that a change made while it is
    // read gives a later stamp and is read again next time. A change seen by the end of the read
    // (another process writing in place, or into the file it has just exchanged for its twin) is
    // read again at once, so that this call does not answer from a mix of old and new bytes.
    bool read = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        content.clear();
        struct stat after;
        read = ::lseek(fd, 0, SEEK_SET) == 0 && ::fstat(fd, &status) == 0 && ReadAll(fd, &content) &&
               ::fstat(fd, &after) == 0;
        if (!read || StampOf(after) == StampOf(status)) break;
    }
    ::close(fd);
    if (!read) return ReadOutcome::Failed;
    Remember(path, StampOf(status), ParseContent(std::move(content)));
    *out = &Cache()[path];
    return ReadOutcome::Read;
}

// ---------------------------------------------------------------------------------------------
// 3. Queries
//
// As the system reads a file, the lines before its first header form the section named "", and
// only the first of several sections of one name counts.

// Calls visit(line) for every line of the first section so named.
template <typename Visit>
void ForEachInSection(const ParsedFile& file, const std::string& section, Visit visit)
{
    bool inSection = section.empty();
    for (const Line& line : file.lines) {
        if (line.kind == LineKind::Section) {
            if (inSection) return;
            inSection = SameName(line.name, section);
        } else if (inSection) {
            visit(line);
        }
    }
}

// Indexes the keys of the first section of each name, the first key of each name in it, and where
// each of those sections ends.
void BuildIndex(ParsedFile& file)
{
    file.keyLines.clear();
    file.sectionEnds.clear();
    SectionEnd* end = &file.sectionEnds[""];
    end->empty = true;
    std::string section;
    for (LineIt it = file.lines.begin(); it != file.lines.end(); ++it) {
        const Line& line = *it;
        if (line.kind == LineKind::Section) {
            section = line.name;
            const auto placed = file.sectionEnds.emplace(Folded(section), SectionEnd{it});
            end = placed.second ? &placed.first->second : nullptr;
        } else if (end && line.kind == LineKind::Key) {
            file.keyLines.emplace(IndexKey(section, line.name), it);
            end->last = it;
            end->empty = false;
        }
    }
    file.indexed = true;
}

void EnsureIndex(ParsedFile& file)
{
    if (!file.indexed) BuildIndex(file);
}

// The first key so named in the first section so named, or false.
bool FindKey(ParsedFile& file, const std::string& section, const std::string& key, LineIt* at)
{
    EnsureIndex(file);
    const auto found = file.keyLines.find(IndexKey(section, key));
    if (found == file.keyLines.end()) return false;
    *at = found->second;
    return true;
}

// The listings leave out what the system leaves out: nameless sections and keys, comments, and key
// lines without '='.
std::vector<std::string> SectionNames(const ParsedFile& file)
{
    std::vector<std::string> names;
    for (const Line& line : file.lines) {
        if (line.kind == LineKind::Section && !line.name.empty()) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> KeyNames(const ParsedFile& file, const std::string& section)
{
    std::vector<std::string> names;
    ForEachInSection(file, section, [&](const Line& line) {
        if (line.kind == LineKind::Key && line.hasValue && !line.comment && !line.name.empty()) {
            names.push_back(line.name);
        }
    });
    return names;
}

// ---------------------------------------------------------------------------------------------
// 4. Copying answers out

// Copies text into buffer as far as it fits; returns the Windows count (size - 1 when cut).
std::uint32_t CopyOut(const std::string& text, char* buffer, std::uint32_t size)
{
    const std::size_t copied = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<std::uint32_t>(copied);
}

// Copies a list of NUL-ended names with a second NUL at the end; a cut list keeps both final NULs
// and returns size - 2, as the system does.
std::uint32_t CopyList(const std::vector<std::string>& names, char* buffer, std::uint32_t size)
{
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        return static_cast<std::uint32_t>(list.size());
    }
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

std::string WithoutQuotes(const std::string& value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Digits of base at text; the sign and the 0x, 0o and 0b prefixes as the system's integer reader
// takes them, wrapping modulo 2^32.
std::uint32_t ParseProfileInteger(const char* text)
{
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
        base = 8;
        text += 2;
    } else if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        text += 2;
    }
    std::uint32_t result = 0;
    for (;; ++text) {
        unsigned digit;
        const char c = *text;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        result = result * base + digit;
    }
    return negative ? 0u - result : result;
}

// ---------------------------------------------------------------------------------------------
// 5. Writing
//
// An edit changes a file from one line on: the lines from there to the end move by the edit's
// change of length. Two ways of writing it keep a file whole whatever happens to the process:
//   - When the file only keeps or gains length and the bytes that differ all lie within one page of
//     it, they are written in place with one call. The system copies a write into the file a page
//     at a time and stops a killed process only between pages, so such a write lands whole or not
//     at all; one that fails half-way (a full disk) is undone by writing the old bytes back.
//   - Otherwise the new bytes go into the file's twin (see Twin), which then takes the file's name
//     in one exchange; where the file system cannot exchange names, the twin is a new file renamed
//     over the old one.
// A new key at the end of a section, or a changed value, thus costs the bytes that follow it in the
// file rather than the file's length: one line when its section is the last, a few more when a
// short section follows. An edit that spans a page boundary (about once a page of growth) costs
// those bytes again in the twin, with what the edits in place since the last exchange changed. The
// whole file is written only when the twin does not hold the file's old bytes (the first such
// edit, or one after another writer changed the file), when an edit removes lines, or when the
// file's lines do not all end in CR LF, which the rewrite turns into CR LF lines for the edits
// after it.

std::size_t PageSize()
{
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

bool PWriteAll(int fd, const char* bytes, std::size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, bytes, length, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Writes length bytes at offset. A test can make it stop half-way, as a disk that fills up does.
bool WriteAt(int fd, const char* bytes, std::size_t length, off_t offset)
{
    if (FaultHits(FaultPoint::ProfileAppend)) {
        const std::size_t part = length / 2;
        if (::pwrite(fd, bytes, part, offset) < 0) return false;
        errno = ENOSPC;
        return false;
    }
    return PWriteAll(fd, bytes, length, offset);
}

// The length of the lines from first to the end of the file, each with CR LF.
std::size_t TailBytes(const ParsedFile& file, LineList::const_iterator first)
{
    std::size_t total = 0;
    for (auto it = first; it != file.lines.end(); ++it) total += it->raw.size() + 2;
    return total;
}

// The bytes of the lines from first to the end of the file, each with CR LF.
std::string TailText(const ParsedFile& file, LineList::const_iterator first)
{
    std::size_t total = 0;
    for (auto it = first; it != file.lines.end(); ++it) total += it->raw.size() + 2;
    std::string text;
    text.reserve(total);
    for (auto it = first; it != file.lines.end(); ++it) {
        text += it->raw;
        text += "\r\n";
    }
    return text;
}

enum class WriteOutcome { Written, Failed, Changed, NotInPlace };

// Writes in place what changes when the file's bytes from offset from on go from oldTail to
// newTail, where oldTail runs to the end of the file unless both have one length. Changed means
// the file is no longer the one parsed: nothing was written, and the caller starts over from the
// file. NotInPlace: nothing was written, and the file is to be rewritten.
WriteOutcome WriteInPlace(const std::string& path, CachedFile* cached, std::size_t from,
                          const std::string& oldTail, const std::string& newTail)
{
    // A file that loses length would need a cut after the write, and a kill between the two would
    // leave the old end behind.
    if (newTail.size() < oldTail.size()) return WriteOutcome::NotInPlace;
    const auto mismatch = std::mismatch(oldTail.begin(), oldTail.end(), newTail.begin());
    const std::size_t same = static_cast<std::size_t>(mismatch.first - oldTail.begin());
    std::size_t sameAtEnd = 0;
    if (newTail.size() == oldTail.size()) {
        while (sameAtEnd < oldTail.size() - same &&
               oldTail[oldTail.size() - 1 - sameAtEnd] == newTail[newTail.size() - 1 - sameAtEnd]) {
            ++sameAtEnd;
        }
    }
    const std::size_t begin = from + same;
    const std::size_t end = from + newTail.size() - sameAtEnd;
    // The same bytes: nothing to write, as the file is still the one parsed.
    std::string& image = cached->file.image;
    if (begin == end) {
        image.replace(from, oldTail.size(), newTail);
        return WriteOutcome::Written;
    }
    if (begin / PageSize() != (end - 1) / PageSize()) return WriteOutcome::NotInPlace;

    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return WriteOutcome::Changed;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !(StampOf(status) == cached->stamp)) {
        ::close(fd);
        return WriteOutcome::Changed;
    }
    const off_t oldSize = status.st_size;
    if (!WriteAt(fd, newTail.data() + same, end - begin, static_cast<off_t>(begin))) {
        // The old bytes go back and the file its old length; should even that fail, the next read
        // finds whatever the file then holds.
        const bool undone =
            PWriteAll(fd, oldTail.data() + same, oldTail.size() - same, static_cast<off_t>(begin)) &&
            ::ftruncate(fd, oldSize) == 0;
        (void)undone;
        ::close(fd);
        return WriteOutcome::Failed;
    }
    const std::size_t newSize = image.size() - oldTail.size() + newTail.size();
    const bool alone = ::fstat(fd, &status) == 0 && status.st_size == static_cast<off_t>(newSize);
    if (::close(fd) != 0) return WriteOutcome::Failed;
    if (!alone) {
        // Written, but what else the file holds is known only by reading it again.
        Cache().erase(path);
        return WriteOutcome::Written;
    }
    cached->stamp = StampOf(status);
    image.replace(from, oldTail.size(), newTail);
    cached->twin.MarkStale(begin, end);
    return WriteOutcome::Written;
}

// Brings the twin to content, the file's new bytes: where the twin still is the file the layer
// left, only its stale ranges and the bytes from `from` on are written; else the whole of content
// goes into it afresh. A hit of the fault point stands for a disk that fills up meanwhile.
bool WriteTwin(const std::string& path, Twin& twin, const std::string& content, std::size_t from)
{
    const std::string& name = twin.PathFor(path);
    if (twin.holdsImage) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat status;
        if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && StampOf(status) == twin.stamp) {
            twin.MarkStale(from, std::string::npos);
            bool written = !FaultHits(FaultPoint::ReplaceFile);
            for (const auto& range : twin.stale) {
                const std::size_t end = std::min(range.second, content.size());
                if (written && range.first < end) {
                    written = PWriteAll(fd, content.data() + range.first, end - range.first,
                                        static_cast<off_t>(range.first));
                }
            }
            if (written && twin.size != content.size()) {
                written = ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
            }
            twin.holdsImage = false;  // the twin is about to become the file, or is spoilt
            return ::close(fd) == 0 && written;
        }
        if (fd >= 0) ::close(fd);
        twin.holdsImage = false;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    // The file keeps its permissions; a new one gets the usual ones.
    struct stat old;
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    const bool written = !FaultHits(FaultPoint::ReplaceFile) && PWriteAll(fd, content.data(), content.size(), 0);
    return ::close(fd) == 0 && written;
}

// Replaces the file with content, every line with CR LF, in one step: content goes into the twin,
// which then changes names with the file, or, where the file system cannot exchange two names (or
// there is no file yet), is renamed over it. content differs from the bytes the layer last knew
// the file to hold only from `from` on (0 when it knows no such point). A failed write forgets the
// parsed copy, which holds the edit; the file is as it was.
bool Rewrite(const std::string& path, CachedFile* cached, std::string content, std::size_t from)
{
    // An emptied file is written as any other file is, and the twin no longer follows it.
    if (content.empty()) {
        struct stat status;
        if (!ReplaceFileContents(path.c_str(), content) || ::stat(path.c_str(), &status) != 0) {
            Cache().erase(path);
            return false;
        }
        cached->stamp = StampOf(status);
        cached->file.crLfLines = false;
        cached->file.image.clear();
        cached->twin.holdsImage = false;
        return true;
    }
    Twin& twin = cached->twin;
    // The old file's bytes are the image, and so what the twin will hold, only while its lines all
    // ended in CR LF and it is the file that was read.
    const bool imageWasFile = cached->file.crLfLines;
    const Stamp before = cached->stamp;
    if (!WriteTwin(path, twin, content, from)) {
        Cache().erase(path);
        return false;
    }
    const std::string name = twin.PathFor(path);
    bool exchanged = ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
    if (!exchanged) {
        if (::rename(name.c_str(), path.c_str()) != 0) {
            Cache().erase(path);
            return false;
        }
        twin.Forget();
    }
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        Cache().erase(path);
        return false;
    }
    cached->stamp = StampOf(status);
    cached->file.crLfLines = true;
    cached->file.image = std::move(content);
    if (exchanged) {
        // The twin is the old file, unless another writer replaced the file meanwhile.
        struct stat old;
        twin.holdsImage = imageWasFile && ::lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
                          StampOf(old) == before;
        twin.stale.clear();
        if (twin.holdsImage) {
            twin.stamp = before;
            twin.size = static_cast<std::size_t>(old.st_size);
            twin.MarkStale(from, std::string::npos);
        }
    }
    return true;
}

bool Rewrite(const std::string& path, CachedFile* cached)
{
    return Rewrite(path, cached, TailText(cached->file, cached->file.lines.begin()), 0);
}

// Removes every section so named, with the lines before the first header for the name "".
bool RemoveSections(ParsedFile* file, const std::string& section)
{
    bool removed = false;
    bool inSection = section.empty();
    for (LineIt it = file->lines.begin(); it != file->lines.end();) {
        if (it->kind == LineKind::Section) inSection = SameName(it->name, section);
        if (inSection) {
            it = file->lines.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

// An edit that takes lines out leaves the index pointing at them; it is built again when asked for.
void DropIndex(ParsedFile* file)
{
    file->keyLines.clear();
    file->sectionEnds.clear();
    file->indexed = false;
}

bool Finish(const std::string& path, CachedFile* cached, const std::string& section, const char* key,
            const char* value, std::size_t from, const std::string& oldTail, const std::string& newTail);

// The edit of one call, made on the parsed copy, which the write then brings to the file. Where
// the file could not be written, the copy is forgotten.
bool WriteLocked(const std::string& path, const std::string& section, const char* key, const char* value,
                 bool mayWriteInPlace)
{
    CachedFile* cached = nullptr;
    const ReadOutcome read = Load(path, &cached);
    if (read == ReadOutcome::Failed) return false;
    // Removing what is not there succeeds without creating or touching the file.
    if (read == ReadOutcome::Missing) {
        if (!key || !value) return true;
        Remember(path, Stamp{}, ParsedFile{});
        cached = &Cache()[path];
    }
    ParsedFile& file = cached->file;

    if (!key) {
        if (!RemoveSections(&file, section)) return true;
        DropIndex(&file);
        return Rewrite(path, cached);
    }
    const std::string name = Trimmed(key);
    LineIt at;
    const bool found = FindKey(file, section, name, &at);
    if (!value) {
        if (!found) return true;
        file.lines.erase(at);
        DropIndex(&file);
        return Rewrite(path, cached);
    }

    // The edit, and the old bytes from its first line on, for a write in place.
    const bool inPlace = mayWriteInPlace && file.crLfLines;
    std::size_t from = 0;
    std::string oldTail;
    auto noteOldTail = [&](LineIt first) {
        if (!inPlace) return;
        from = file.image.size() - TailBytes(file, first);
        oldTail = file.image.substr(from);
    };
    LineIt first;
    if (found) {
        // The key keeps the spelling it has in the file.
        std::string entry = at->name + "=" + value;
        if (file.crLfLines && entry == at->raw) return true;  // the file holds these bytes already
        if (inPlace && entry.size() == at->raw.size()) {
            // Only the line changes: its old and new bytes are all that is compared and written.
            from = file.image.size() - TailBytes(file, at);
            oldTail = at->raw + "\r\n";
            *at = ParseLine(std::move(entry));
            return Finish(path, cached, section, key, value, from, oldTail, at->raw + "\r\n");
        }
        noteOldTail(at);
        *at = ParseLine(std::move(entry));
        first = at;
    } else {
        std::string entry = name + "=" + value;
        const auto end = file.sectionEnds.find(Folded(section));
        if (end == file.sectionEnds.end()) {
            noteOldTail(file.lines.end());
            first = file.lines.insert(file.lines.end(), ParseLine("[" + section + "]"));
            const LineIt line = file.lines.insert(file.lines.end(), ParseLine(std::move(entry)));
            file.sectionEnds.emplace(Folded(section), SectionEnd{line});
            file.keyLines.emplace(IndexKey(section, name), line);
        } else {
            SectionEnd& sectionEnd = end->second;
            const LineIt place = sectionEnd.empty ? file.lines.begin() : std::next(sectionEnd.last);
            noteOldTail(place);
            first = file.lines.insert(place, ParseLine(std::move(entry)));
            sectionEnd.last = first;
            sectionEnd.empty = false;
            file.keyLines.emplace(IndexKey(section, name), first);
        }
    }
    if (!inPlace) return Rewrite(path, cached);
    return Finish(path, cached, section, key, value, from, oldTail, TailText(file, first));
}

// Brings an edit made on the parsed copy to the file: in place where it can, else by a rewrite.
bool Finish(const std::string& path, CachedFile* cached, const std::string& section, const char* key,
            const char* value, std::size_t from, const std::string& oldTail, const std::string& newTail)
{
    switch (WriteInPlace(path, cached, from, oldTail, newTail)) {
        case WriteOutcome::Written: return true;
        case WriteOutcome::Failed: Cache().erase(path); return false;
        case WriteOutcome::Changed: Cache().erase(path); return WriteLocked(path, section, key, value, false);
        case WriteOutcome::NotInPlace: break;
    }
    // The image becomes the new file's bytes in place, without a second copy of the whole file;
    // should the rewrite fail, the parsed copy goes with it.
    std::string& image = cached->file.image;
    image.replace(from, oldTail.size(), newTail);
    return Rewrite(path, cached, std::move(image), from);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 6. The profile calls

std::uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size, const char* path)
{
    if (!buffer || size == 0) return 0;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    ParsedFile noFile;
    CachedFile* cached = nullptr;
    ParsedFile& file = path && Load(NativePath(path), &cached) == ReadOutcome::Read ? cached->file : noFile;

    if (!section) return CopyList(SectionNames(file), buffer, size);
    const std::string sectionName = Trimmed(section);
    if (!key) return CopyList(KeyNames(file, sectionName), buffer, size);

    LineIt at;
    if (FindKey(file, sectionName, Trimmed(key), &at) && at->hasValue) {
        return CopyOut(WithoutQuotes(at->value), buffer, size);
    }
    // The system drops trailing blanks from the default.
    std::string fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && IsBlank(fallback.back())) fallback.pop_back();
    return CopyOut(fallback, buffer, size);
}

std::uint32_t ProfileGetInt(const char* section, const char* key, int defaultValue, const char* path)
{
    // The system reads the value into a small buffer first, so only its first characters count.
    char text[30];
    if (ProfileGetString(section, key, "", text, sizeof text, path) == 0) {
        return static_cast<std::uint32_t>(defaultValue);
    }
    return ParseProfileInteger(text);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path)
{
    if (!path || !profile_rules::WriteAllowed(section, key, value)) return false;
    if (FaultHits(FaultPoint::ProfileWriteString)) return false;
    const std::string native = NativePath(path);
    std::lock_guard<std::mutex> lock(ProfileMutex());
    return WriteLocked(native, Trimmed(section), key, value, true);
}

bool ProfileReplaceSection(const char* path, const char* section, const ProfileEntryViews& entries,
                           std::string* bytes)
{
    if (!path || !profile_layout::EntriesAllowed(section, entries)) return false;
    std::string text = profile_layout::SectionText(section, entries);
    bool written;
    {
        const std::string native = NativePath(path);
        std::lock_guard<std::mutex> lock(ProfileMutex());
        Cache().erase(native);
        written = text.empty() ? DeleteFile(path) || !PathExists(path) : ReplaceFileContents(path, text);
    }
    if (bytes) *bytes = std::move(text);
    return written;
}

ProfileEntries ProfileReadSection(const char* section, const char* path)
{
    ProfileEntries entries;
    if (!section || !path) return entries;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    CachedFile* cached = nullptr;
    if (Load(NativePath(path), &cached) != ReadOutcome::Read) return entries;
    // As the system's section listing: comments and key lines without '=' are left out.
    ForEachInSection(cached->file, Trimmed(section), [&](const Line& line) {
        if (line.kind == LineKind::Key && line.hasValue && !line.comment)
            entries.emplace_back(line.name, line.value);
    });
    return entries;
}

}  // namespace plat
