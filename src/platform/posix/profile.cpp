// INI profile files on POSIX, written to the behaviour of the Windows profile calls.
//
// Map of this file:
//   1. Lines: splitting a file and reading each line as the profile calls do
//   2. The parsed copy of each file, kept while the file is unchanged
//   3. Queries on a parsed file: sections, keys, listings
//   4. Copying answers out: values, lists, integers
//   5. Writing: one line added at the end, or the whole file replaced through a renamed temporary
//   6. The profile calls
//
// One process-wide lock orders the calls of all threads, as the system's own profile calls are
// serialised, so that two writers never lose each other's keys; it also guards the parsed copies.
// A reader never sees half a file: a write either replaces the file whole, or adds one line at its
// end and takes that line back off when it could not be written completely.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gb_text.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const char* text, std::size_t length)
{
    std::size_t begin = 0;
    while (begin < length && IsBlank(text[begin])) ++begin;
    while (length > begin && IsBlank(text[length - 1])) --length;
    return std::string(text + begin, length - begin);
}

std::string Trimmed(const std::string& text)
{
    return Trimmed(text.data(), text.size());
}

std::string Trimmed(const char* text)
{
    return Trimmed(text, std::strlen(text));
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

struct ParsedFile {
    std::vector<Line> lines;
    // Every line of the file ends in CR LF. Only then does a line added at the end leave the same
    // bytes as replacing the whole file, which writes every line with CR LF.
    bool crLfLines = false;
    // The line of each key that a look-up finds, by IndexKey; built on the first look-up and kept
    // up to date by a line added at the end. An edited copy is written out and parsed afresh.
    mutable std::unordered_map<std::string, std::size_t> keyLines;
    mutable bool indexed = false;
};

// A name in the form in which names match: ASCII letters in lower case, two-byte characters as
// they are.
std::string Folded(const std::string& name)
{
    std::string folded = name;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (gb_text::IsDoubleByteAt(folded.data(), folded.size(), i)) {
            ++i;
        } else {
            folded[i] = gb_text::FoldAscii(folded[i]);
        }
    }
    return folded;
}

// Names hold no NUL, so the NUL keeps every pair of section and key apart.
std::string IndexKey(const std::string& section, const std::string& key)
{
    return Folded(section) + '\0' + Folded(key);
}

// Splits content at CR LF, LF or a lone CR; the line ends are not kept.
ParsedFile ParseContent(const std::string& content)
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

struct CachedFile {
    Stamp stamp;
    ParsedFile file;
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
    cache[path] = CachedFile{stamp, std::move(file)};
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
    // read gives a later stamp and is read again next time.
    const bool read = ::fstat(fd, &status) == 0 && ReadAll(fd, &content);
    ::close(fd);
    if (!read) return ReadOutcome::Failed;
    Remember(path, StampOf(status), ParseContent(content));
    *out = &Cache()[path];
    return ReadOutcome::Read;
}

// ---------------------------------------------------------------------------------------------
// 3. Queries
//
// As the system reads a file, the lines before its first header form the section named "", and
// only the first of several sections of one name counts.

// Calls visit(index, line) for every line of the first section so named.
template <typename Visit>
void ForEachInSection(const ParsedFile& file, const std::string& section, Visit visit)
{
    bool inSection = section.empty();
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const Line& line = file.lines[i];
        if (line.kind == LineKind::Section) {
            if (inSection) return;
            inSection = SameName(line.name, section);
        } else if (inSection) {
            visit(i, line);
        }
    }
}

// Indexes the keys of the first section of each name, the first key of each name in it.
void BuildIndex(const ParsedFile& file)
{
    file.keyLines.clear();
    std::unordered_map<std::string, bool> seen{{"", true}};
    std::string section;
    bool counts = true;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const Line& line = file.lines[i];
        if (line.kind == LineKind::Section) {
            section = line.name;
            counts = seen.emplace(Folded(section), true).second;
        } else if (counts && line.kind == LineKind::Key) {
            file.keyLines.emplace(IndexKey(section, line.name), i);
        }
    }
    file.indexed = true;
}

// The line of the first key so named in the first section so named, or -1. The index is built
// when asked for; without it the section is searched line by line, which costs less than building
// an index that an edit of the file would throw away at once.
long FindKey(const ParsedFile& file, const std::string& section, const std::string& key, bool buildIndex)
{
    if (buildIndex && !file.indexed) BuildIndex(file);
    if (file.indexed) {
        const auto found = file.keyLines.find(IndexKey(section, key));
        return found == file.keyLines.end() ? -1 : static_cast<long>(found->second);
    }
    long at = -1;
    ForEachInSection(file, section, [&](std::size_t i, const Line& line) {
        if (at < 0 && line.kind == LineKind::Key && SameName(line.name, key)) at = static_cast<long>(i);
    });
    return at;
}

// Where a new key of section goes: after the last entry of the first section so named, before any
// blank lines that separate it from the next section. False when there is no such section.
bool NewKeyPlace(const ParsedFile& file, const std::string& section, std::size_t* place)
{
    bool inSection = section.empty();
    bool found = inSection;
    std::size_t after = 0;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const Line& line = file.lines[i];
        if (line.kind == LineKind::Section) {
            if (inSection) break;
            if (SameName(line.name, section)) {
                inSection = found = true;
                after = i + 1;
            }
        } else if (inSection && line.kind != LineKind::Blank) {
            after = i + 1;
        }
    }
    *place = after;
    return found;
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
    ForEachInSection(file, section, [&](std::size_t, const Line& line) {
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

// Writes length bytes at offset. A test can make it stop half-way, as a disk that fills up does.
bool WriteAt(int fd, const char* bytes, std::size_t length, off_t offset)
{
    if (FaultHits(FaultPoint::ProfileAppend)) {
        const std::size_t part = length / 2;
        if (::pwrite(fd, bytes, part, offset) < 0) return false;
        errno = ENOSPC;
        return false;
    }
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

enum class AppendOutcome { Appended, Failed, Changed };

// Adds one line at the end of the file whose parsed copy is cached. A line that could not be
// written whole is cut off again, so that the file keeps its old length and no half entry is left
// for a later line to run into. Changed means the file is no longer the one parsed: nothing was
// written, and the caller starts over from the file.
AppendOutcome AppendLine(const std::string& path, CachedFile* cached, const std::string& section, std::string entry)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return AppendOutcome::Changed;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !(StampOf(status) == cached->stamp)) {
        ::close(fd);
        return AppendOutcome::Changed;
    }
    const std::string bytes = entry + "\r\n";
    const off_t oldSize = status.st_size;
    if (!WriteAt(fd, bytes.data(), bytes.size(), oldSize)) {
        // Should even the cut fail, the parsed copy is dropped, and the next read finds whatever
        // the file then holds.
        const int cut = ::ftruncate(fd, oldSize);
        (void)cut;
        ::close(fd);
        Cache().erase(path);
        return AppendOutcome::Failed;
    }
    const bool alone = ::fstat(fd, &status) == 0 && status.st_size == oldSize + static_cast<off_t>(bytes.size());
    if (::close(fd) != 0) {
        Cache().erase(path);
        return AppendOutcome::Failed;
    }
    if (!alone) {
        // The line is written, but what else the file holds is known only by reading it again.
        Cache().erase(path);
        return AppendOutcome::Appended;
    }
    cached->file.lines.push_back(ParseLine(std::move(entry)));
    if (cached->file.indexed) {
        cached->file.keyLines.emplace(IndexKey(section, cached->file.lines.back().name), cached->file.lines.size() - 1);
    }
    cached->stamp = StampOf(status);
    return AppendOutcome::Appended;
}

// Writes every line with CR LF to a new file beside path and renames it over path; the parsed
// copy becomes the new file's. A failed write forgets the copy, which already holds the edit.
bool Rewrite(const std::string& path, ParsedFile file)
{
    std::size_t total = 0;
    for (const Line& line : file.lines) total += line.raw.size() + 2;
    std::string content;
    content.reserve(total);
    for (const Line& line : file.lines) {
        content += line.raw;
        content += "\r\n";
    }
    struct stat status;
    if (!ReplaceFileContents(path.c_str(), content) || ::stat(path.c_str(), &status) != 0) {
        Cache().erase(path);
        return false;
    }
    file.crLfLines = !content.empty();
    file.keyLines.clear();
    file.indexed = false;
    Remember(path, StampOf(status), std::move(file));
    return true;
}

// Removes every section so named, with the lines before the first header for the name "".
bool RemoveSections(ParsedFile* file, const std::string& section)
{
    bool removed = false;
    bool inSection = section.empty();
    std::vector<Line> kept;
    kept.reserve(file->lines.size());
    for (Line& line : file->lines) {
        if (line.kind == LineKind::Section) inSection = SameName(line.name, section);
        if (inSection) {
            removed = true;
        } else {
            kept.push_back(std::move(line));
        }
    }
    file->lines.swap(kept);
    return removed;
}

// A copy of the lines to edit; the index is left behind, as it would not fit the edited lines.
ParsedFile Editable(const ParsedFile& file)
{
    ParsedFile copy;
    copy.lines = file.lines;
    copy.crLfLines = file.crLfLines;
    return copy;
}

bool WriteLocked(const std::string& path, const std::string& section, const char* key, const char* value,
                 bool mayAppend)
{
    static const ParsedFile kNoFile;
    CachedFile* cached = nullptr;
    const ReadOutcome read = Load(path, &cached);
    if (read == ReadOutcome::Failed) return false;
    // The edits are made on a copy, so that the cached one stays true to the file whatever
    // happens; only the append path changes the cached copy, once its line is on disk.
    const ParsedFile& current = read == ReadOutcome::Read ? cached->file : kNoFile;

    if (!key) {
        ParsedFile file = Editable(current);
        // Removing what is not there succeeds without creating or touching the file.
        return !RemoveSections(&file, section) || Rewrite(path, std::move(file));
    }
    std::size_t place;
    const bool hasSection = NewKeyPlace(current, section, &place);
    const bool appendable = mayAppend && value && read == ReadOutcome::Read && current.crLfLines && hasSection &&
                            place == current.lines.size();
    const std::string name = Trimmed(key);
    const long at = FindKey(current, section, name, appendable);
    if (!value) {
        if (at < 0) return true;
        ParsedFile file = Editable(current);
        file.lines.erase(file.lines.begin() + at);
        return Rewrite(path, std::move(file));
    }
    if (at >= 0) {
        ParsedFile file = Editable(current);
        // The key keeps the spelling it has in the file.
        Line& line = file.lines[static_cast<std::size_t>(at)];
        line = ParseLine(line.name + "=" + value);
        return Rewrite(path, std::move(file));
    }
    if (!hasSection) {
        ParsedFile file = Editable(current);
        file.lines.push_back(ParseLine("[" + section + "]"));
        file.lines.push_back(ParseLine(name + "=" + value));
        return Rewrite(path, std::move(file));
    }
    if (appendable) {
        switch (AppendLine(path, cached, section, name + "=" + value)) {
        case AppendOutcome::Appended: return true;
        case AppendOutcome::Failed: return false;
        case AppendOutcome::Changed:
            Cache().erase(path);
            return WriteLocked(path, section, key, value, false);
        }
    }
    ParsedFile file = Editable(current);
    file.lines.insert(file.lines.begin() + static_cast<long>(place), ParseLine(name + "=" + value));
    return Rewrite(path, std::move(file));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 6. The profile calls

std::uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size, const char* path)
{
    if (!buffer || size == 0) return 0;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    static const ParsedFile kNoFile;
    CachedFile* cached = nullptr;
    const ParsedFile& file = path && Load(NativePath(path), &cached) == ReadOutcome::Read ? cached->file : kNoFile;

    if (!section) return CopyList(SectionNames(file), buffer, size);
    const std::string sectionName = Trimmed(section);
    if (!key) return CopyList(KeyNames(file, sectionName), buffer, size);

    const long at = FindKey(file, sectionName, Trimmed(key), true);
    if (at >= 0 && file.lines[static_cast<std::size_t>(at)].hasValue) {
        return CopyOut(WithoutQuotes(file.lines[static_cast<std::size_t>(at)].value), buffer, size);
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

ProfileEntries ProfileReadSection(const char* section, const char* path)
{
    ProfileEntries entries;
    if (!section || !path) return entries;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    CachedFile* cached = nullptr;
    if (Load(NativePath(path), &cached) != ReadOutcome::Read) return entries;
    // As the system's section listing: comments and key lines without '=' are left out.
    ForEachInSection(cached->file, Trimmed(section), [&](std::size_t, const Line& line) {
        if (line.kind == LineKind::Key && line.hasValue && !line.comment) entries.emplace_back(line.name, line.value);
    });
    return entries;
}

}  // namespace plat
