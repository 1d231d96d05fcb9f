// The library names files with Windows texts (".\x", "..\CFG\Consign.ini", folders ending in '\').
// POSIX calls get the same text with every backslash turned into a slash; relative paths stay
// relative to the current folder, as they are on Windows.
#pragma once

#include <string>

#include "platform/gb_text.h"

namespace plat {

inline std::string NativePath(const char* path)
{
    std::string native = path ? path : "";
    for (std::size_t i = 0; i < native.size(); ++i) {
        // The second byte of a two-byte character is never a separator.
        if (gb_text::IsDoubleByteAt(native.data(), native.size(), i)) {
            ++i;
        } else if (native[i] == '\\') {
            native[i] = '/';
        }
    }
    return native;
}

}  // namespace plat
