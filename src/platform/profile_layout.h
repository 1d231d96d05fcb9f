// How a profile file's text is laid out when it is written whole, shared by both backends so that
// each leaves the bytes the system's profile calls would.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace plat {
namespace profile_layout {

// "[section]" and then one "key=value" line per entry, in the order given, every line ended by
// CR LF and no blank line: what writing each key in turn into a new file leaves. Empty when there
// is no entry.
std::string SectionText(std::string_view section, const ProfileEntryViews& entries);

// True when ProfileWriteString would accept every entry under section.
bool EntriesAllowed(const char* section, const ProfileEntryViews& entries);

}  // namespace profile_layout
}  // namespace plat
