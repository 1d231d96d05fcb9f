// The write rule of the profile calls, for callers outside the platform layer.
#include "platform/platform.h"
#include "platform/profile_rules.h"

namespace plat {

bool ProfileWriteAllowed(const char* section, const char* key, const char* value)
{
    return section != nullptr && profile_rules::WriteAllowed(section, key, value);
}

}  // namespace plat
