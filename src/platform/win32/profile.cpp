// INI profile files on Win32, over the system's profile calls. Writes that would leave a malformed
// file are refused here exactly as on POSIX, so both builds keep the same files.
#include "platform/win32/windows_api.h"

#include "platform/platform.h"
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
    if (!section || !path) return false;
    if (!profile_rules::SectionAllowed(section)) return false;
    if (key && !profile_rules::KeyAllowed(key)) return false;
    if (key && value && !profile_rules::ValueAllowed(value)) return false;
    return ::WritePrivateProfileStringA(section, key, value, path) != 0;
}

}  // namespace plat
