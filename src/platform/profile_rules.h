// Which sections, keys and values a profile write may carry, shared by both backends.
//
// A profile file is read line by line, so a line break inside any part of an entry, an '=' inside a
// key or a ']' inside a section name would turn one written entry into something that reads back
// differently. Such writes are refused instead of leaving the file in that state.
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

inline bool SectionAllowed(const char* section)
{
    return !HasLineBreak(section) && !HasSingle(section, ']');
}

inline bool KeyAllowed(const char* key)
{
    return !HasLineBreak(key) && !HasSingle(key, '=');
}

inline bool ValueAllowed(const char* value)
{
    return !HasLineBreak(value);
}

}  // namespace profile_rules
}  // namespace plat
