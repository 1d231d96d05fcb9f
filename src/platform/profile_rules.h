// Which sections, keys and values a profile write may carry, shared by both backends.
//
// A write is accepted only when reading the same section and key back gives the value as written,
// both through the Windows profile calls and through the POSIX reader that imitates them; anything
// else is refused, so that neither build leaves an entry it cannot find again. What the profile
// calls do with a line decides the rules:
//   - a file is read line by line, so no part of an entry may hold a line break;
//   - a line whose first non-blank is '[' and which holds a ']' further on is a section header, so
//     a section name may not hold a ']', and a key that begins with '[' may not have a ']' anywhere
//     in its line (key or value), where it would turn the entry into a header;
//   - the first '=' ends the key;
//   - the value loses its leading and trailing blanks and one pair of enclosing quotes;
//   - the texts are converted from the ANSI code page (GB2312) before they are parsed: a lead byte
//     without its second byte, at the end or before a byte that cannot follow it, is dropped or
//     turned into '?', so texts must consist of whole characters.
// A key beginning with ';' is allowed: a look-up finds it, although listings of the section leave
// it out as a comment.
#pragma once

#include <cstring>

#include "platform/gb_text.h"

namespace plat {
namespace profile_rules {

inline bool HasLineBreak(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

inline bool HasSingle(const char* text, char c)
{
    const std::size_t length = std::strlen(text);
    return gb_text::FindSingle(text, length, c) != length;
}

using gb_text::IsBlank;

// The system reads a file through the conversion from the code page, so every character must be one
// that the conversion keeps.
inline bool WholeCharacters(const char* text)
{
    return gb_text::WholeCodePageCharacters(text);
}

// The first character that is not blank opens a section header.
inline bool OpensHeader(const char* text)
{
    while (IsBlank(*text)) ++text;
    return *text == '[';
}

inline bool SectionAllowed(const char* section)
{
    return !HasLineBreak(section) && !HasSingle(section, ']') && WholeCharacters(section);
}

// Any ']' byte counts after an opening '[', even the second byte of a two-byte character, because
// a system whose code page has no two-byte characters would take it for the end of a header.
inline bool KeyAllowed(const char* key)
{
    return !HasLineBreak(key) && !HasSingle(key, '=') && WholeCharacters(key) &&
           !(OpensHeader(key) && std::strchr(key, ']') != nullptr);
}

inline bool ValueAllowed(const char* key, const char* value)
{
    if (HasLineBreak(value) || !WholeCharacters(value)) return false;
    const std::size_t length = std::strlen(value);
    if (length > 0 && (IsBlank(value[0]) || IsBlank(value[length - 1]))) return false;
    if (length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0]) return false;
    return !(OpensHeader(key) && std::strchr(value, ']') != nullptr);
}

// The whole rule for one call: a null key removes the section and a null value the key, and such
// removals need only the names to be well formed.
inline bool WriteAllowed(const char* section, const char* key, const char* value)
{
    if (!section || !SectionAllowed(section)) return false;
    if (!key) return true;
    return KeyAllowed(key) && (!value || ValueAllowed(key, value));
}

}  // namespace profile_rules
}  // namespace plat
