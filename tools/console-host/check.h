// orva-console --check: the host's configuration read as the library reads it, each server tried
// with one HTTP exchange that is no trade request, and, only when credentials are given, one
// log-in that asks the server's date and time and logs out again.
#pragma once

#include <string>

namespace console {

struct CheckOptions {
    std::string hostDir;
    int serverIndex = -1;          // -1: every server
    std::string library;           // needed only for the log-in
    std::string user, password;    // both or neither
    int timeoutSeconds = 5;
};

// What the check found, for a caller that packs it (the support bundle) as well as prints it.
struct CheckOutcome {
    int status = 0;                // 0 every server checked answered (and the log-in worked), 1 otherwise
    std::string serverTime;        // with a log-in: the server's date and time, "" otherwise
};

// Prints the table (or the JSON objects) and returns the outcome.
CheckOutcome RunCheck(const CheckOptions& options);

}  // namespace console
