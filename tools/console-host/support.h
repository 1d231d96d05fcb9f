// orva-console --support: one zip for a supporter, made from a host folder without changing it:
// the HTTP log, the user's journal of the latest day (and the journal reader's reading of it), the
// host's Consign.ini and profile and the user's state files, the library's version, the output of
// --check, and a manifest with the machine's clock and, with credentials, the server's. Nothing
// it packs holds a password.
#pragma once

#include <string>

#include "check.h"

namespace console {

struct SupportOptions {
    CheckOptions check;        // the host folder, the library, credentials for the server's time
    std::string output;        // the zip to write ("" for orva-support-<time>.zip here)
};

// Returns the exit status: 0 packed, 1 the zip could not be written.
int RunSupport(const SupportOptions& options);

}  // namespace console
