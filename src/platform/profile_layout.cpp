#include "platform/profile_layout.h"

#include <unordered_set>

#include "platform/gb_text.h"
#include "platform/profile_rules.h"

namespace plat {

std::string ProfileEntryLine(std::string_view key, std::string_view value)
{
    std::string line;
    line.reserve(key.size() + value.size() + 3);
    line.append(key.data(), key.size());
    line += '=';
    line.append(value.data(), value.size());
    line += "\r\n";
    return line;
}

namespace profile_layout {

std::string SectionText(std::string_view section, const ProfileEntryViews& entries)
{
    std::string text;
    if (entries.empty()) return text;
    // The profile calls write a section's name without the blanks around it.
    section = gb_text::Trimmed(section);
    std::size_t size = section.size() + 4;
    for (const auto& entry : entries) size += entry.first.size() + entry.second.size() + 3;
    text.reserve(size);
    text += '[';
    text.append(section.data(), section.size());
    text += "]\r\n";
    for (const auto& entry : entries) {
        text.append(entry.first.data(), entry.first.size());
        text += '=';
        text.append(entry.second.data(), entry.second.size());
        text += "\r\n";
    }
    return text;
}

bool EntriesAllowed(const char* section, const ProfileEntryViews& entries)
{
    if (!section || !profile_rules::SectionAllowed(section)) return false;
    // Without a name there is no header to write: the profile calls take the lines before the
    // first header for the section "".
    if (gb_text::Trimmed(section).empty()) return false;
    std::unordered_set<std::string> names;
    names.reserve(entries.size());
    std::string key, value;
    for (const auto& entry : entries) {
        key.assign(entry.first.data(), entry.first.size());
        value.assign(entry.second.data(), entry.second.size());
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return false;
        // Keys are written as given, so each must be one that a look-up finds under its own name,
        // and no two may match, or the second could never be read.
        if (key.empty() || gb_text::Trimmed(key).size() != key.size()) return false;
        if (!profile_rules::WriteAllowed(section, key.c_str(), value.c_str())) return false;
        if (!names.insert(gb_text::Folded(key)).second) return false;
    }
    return true;
}

}  // namespace profile_layout
}  // namespace plat
