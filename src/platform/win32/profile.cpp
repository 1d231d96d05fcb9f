// INI profile files on Win32, over the system's profile calls. Writes that would leave an entry
// that cannot be read back are refused here exactly as on POSIX, so both builds keep the same files.
#include "platform/win32/windows_api.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gb_text.h"
#include "platform/platform.h"
#include "platform/profile_layout.h"
#include "platform/profile_rules.h"

namespace plat {

std::uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size, const char* path)
{
    return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, path);
}

std::uint32_t ProfileGetInt(const char* section, const char* key, int defaultValue, const char* path)
{
    return ::GetPrivateProfileIntA(section, key, defaultValue, path);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path)
{
    if (!path || !profile_rules::WriteAllowed(section, key, value)) return false;
    if (FaultHits(FaultPoint::ProfileWriteString)) return false;
    return ::WritePrivateProfileStringA(section, key, value, path) != 0;
}

// The text is laid out here rather than by WritePrivateProfileSectionA, which rewrites the file in
// place: written to a new file and renamed over the old one, a full disk cannot leave half a list.
bool ProfileReplaceSection(const char* path, const char* section, const ProfileEntryViews& entries,
                           std::string* bytes)
{
    if (!path || !profile_layout::EntriesAllowed(section, entries)) return false;
    std::string text = profile_layout::SectionText(section, entries);
    const bool written = text.empty() ? DeleteFile(path) || !PathExists(path) : ReplaceFileContents(path, text);
    if (bytes) *bytes = std::move(text);
    return written;
}

ProfileEntries ProfileReadSection(const char* section, const char* path)
{
    // The system answers with "key=value" texts, each NUL-ended, and a second NUL at the end; a
    // list cut short comes back as size - 2, so the buffer grows until the whole list fits.
    ProfileEntries entries;
    if (!section || !path) return entries;
    std::vector<char> buffer(16384);
    DWORD length;
    for (;;) {
        length = ::GetPrivateProfileSectionA(section, buffer.data(), static_cast<DWORD>(buffer.size()), path);
        if (length < buffer.size() - 2 || buffer.size() >= (64u << 20)) break;
        buffer.resize(buffer.size() * 2);
    }
    for (const char* entry = buffer.data(); entry < buffer.data() + length && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        const char* equals = std::strchr(entry, '=');
        if (equals == nullptr) continue;
        // The system keeps the blanks around '=' in this listing, where a key look-up ignores them.
        const std::string_view key(entry, static_cast<std::size_t>(equals - entry));
        entries.emplace_back(std::string(gb_text::Trimmed(key)), std::string(gb_text::Trimmed(equals + 1)));
    }
    return entries;
}

}  // namespace plat
