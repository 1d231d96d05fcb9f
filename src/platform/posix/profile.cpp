// INI profile files on POSIX, written to the behaviour of the Windows profile calls.
//
// Map of this file:
//   1. Reading a file into lines and classifying each line
//   2. ProfileGetString, ProfileGetInt
//   3. ProfileWriteString: the edit, then a temporary file renamed over the old one
//
// Every call reads the file afresh and a write replaces it whole, so a reader never sees half a
// file. One process-wide lock orders the calls of all threads, as the system's own profile calls
// are serialised, so that two writers never lose each other's keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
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

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string name;       // section name or key
    std::string value;      // after the '=', trimmed
    bool hasValue = false;  // a key line without '=' has no value and reads as missing
};

ParsedLine Parse(const std::string& raw)
{
    ParsedLine line;
    const std::string text = Trimmed(raw);
    if (text.empty() || text[0] == ';') return line;
    if (text[0] == '[') {
        const std::size_t close = gb_text::FindSingle(text.data(), text.size(), ']');
        line.kind = LineKind::Section;
        line.name = Trimmed(text.data() + 1, close - 1);
        return line;
    }
    line.kind = LineKind::Key;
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

enum class ReadOutcome { Read, Missing, Failed };

// Splits the file at CR LF, LF or a lone CR; the line ends are not kept.
ReadOutcome ReadLines(const std::string& path, std::vector<std::string>* lines)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
    std::string content;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return ReadOutcome::Failed;

    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\r' && content[i] != '\n') continue;
        lines->push_back(content.substr(start, i - start));
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < content.size()) lines->push_back(content.substr(start));
    return ReadOutcome::Read;
}

// The line of the first key named key in any section named section, or -1.
long FindKey(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
             ParsedLine* found)
{
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine line = Parse(lines[i]);
        if (line.kind == LineKind::Section) {
            inSection = SameName(line.name, section);
        } else if (inSection && line.kind == LineKind::Key && SameName(line.name, key)) {
            if (found) *found = line;
            return static_cast<long>(i);
        }
    }
    return -1;
}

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

std::vector<std::string> SectionNames(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (const std::string& raw : lines) {
        ParsedLine line = Parse(raw);
        if (line.kind == LineKind::Section) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> KeyNames(const std::vector<std::string>& lines, const std::string& section)
{
    std::vector<std::string> names;
    bool inSection = false;
    for (const std::string& raw : lines) {
        ParsedLine line = Parse(raw);
        if (line.kind == LineKind::Section) {
            inSection = SameName(line.name, section);
        } else if (inSection && line.kind == LineKind::Key) {
            names.push_back(line.name);
        }
    }
    return names;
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
// 3. Writing

// Writes lines with CR LF ends to a new file beside path and renames it over path.
bool ReplaceFile(const std::string& path, const std::vector<std::string>& lines)
{
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += "\r\n";
    }
    return ReplaceFileContents(path.c_str(), content);
}

// Sets, or with a null value removes, one key; with a null key removes every section so named.
// Returns false when nothing needs to change.
bool EditLines(std::vector<std::string>* lines, const std::string& section, const char* key,
               const char* value)
{
    if (!key) {
        bool removed = false;
        bool inSection = false;
        std::vector<std::string> kept;
        for (const std::string& raw : *lines) {
            ParsedLine line = Parse(raw);
            if (line.kind == LineKind::Section) inSection = SameName(line.name, section);
            if (inSection) {
                removed = true;
            } else {
                kept.push_back(raw);
            }
        }
        lines->swap(kept);
        return removed;
    }

    const std::string name = Trimmed(key, std::strlen(key));
    ParsedLine existing;
    const long at = FindKey(*lines, section, name, &existing);
    if (!value) {
        if (at < 0) return false;
        lines->erase(lines->begin() + at);
        return true;
    }
    if (at >= 0) {
        // The key keeps the spelling it has in the file.
        (*lines)[static_cast<std::size_t>(at)] = existing.name + "=" + value;
        return true;
    }

    // A new key goes after the last entry of the first section so named, before any blank lines
    // that separate it from the next section.
    long sectionLine = -1;
    long lastEntry = -1;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        ParsedLine line = Parse((*lines)[i]);
        if (line.kind == LineKind::Section) {
            if (sectionLine >= 0) break;
            if (SameName(line.name, section)) lastEntry = sectionLine = static_cast<long>(i);
        } else if (sectionLine >= 0 && !Trimmed((*lines)[i]).empty()) {
            lastEntry = static_cast<long>(i);
        }
    }
    const std::string entry = name + "=" + value;
    if (sectionLine >= 0) {
        lines->insert(lines->begin() + lastEntry + 1, entry);
    } else {
        lines->push_back("[" + section + "]");
        lines->push_back(entry);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 2. Reading

std::uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size, const char* path)
{
    if (!buffer || size == 0) return 0;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        ReadLines(NativePath(path), &lines);
    }

    if (!section) return CopyList(SectionNames(lines), buffer, size);
    const std::string sectionName = Trimmed(section, std::strlen(section));
    if (!key) return CopyList(KeyNames(lines, sectionName), buffer, size);

    ParsedLine found;
    if (FindKey(lines, sectionName, Trimmed(key, std::strlen(key)), &found) >= 0 && found.hasValue) {
        return CopyOut(WithoutQuotes(found.value), buffer, size);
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
    if (!section || !path) return false;
    if (!profile_rules::SectionAllowed(section)) return false;
    if (key && !profile_rules::KeyAllowed(key)) return false;
    if (key && value && !profile_rules::ValueAllowed(value)) return false;

    const std::string native = NativePath(path);
    std::lock_guard<std::mutex> lock(ProfileMutex());
    std::vector<std::string> lines;
    const ReadOutcome read = ReadLines(native, &lines);
    if (read == ReadOutcome::Failed) return false;
    if (!EditLines(&lines, Trimmed(section, std::strlen(section)), key, value)) {
        // Removing what is not there succeeds without creating or touching the file.
        return true;
    }
    return ReplaceFile(native, lines);
}

ProfileEntries ProfileReadSection(const char* section, const char* path)
{
    ProfileEntries entries;
    if (!section || !path) return entries;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        ReadLines(NativePath(path), &lines);
    }
    const std::string wanted = Trimmed(section, std::strlen(section));
    bool inSection = false;
    for (const std::string& raw : lines) {
        ParsedLine line = Parse(raw);
        if (line.kind == LineKind::Section) {
            inSection = SameName(line.name, wanted);
        } else if (inSection && line.kind == LineKind::Key && line.hasValue) {
            entries.emplace_back(line.name, line.value);
        }
    }
    return entries;
}

}  // namespace plat
