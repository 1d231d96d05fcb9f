// One HTTP exchange with a server that is no trade request (a GET of its address), to tell
// whether it can be reached, whether its TLS certificate is trusted, and how long the exchange
// takes. Made twice: on libcurl natively (probe_posix.cpp), on WinInet under Windows
// (probe_win32.cpp), the HTTP clients the library itself uses on each.
#pragma once

#include <string>

namespace console {

struct ProbeResult {
    bool reached = false;        // a connection was made
    bool answered = false;       // an HTTP answer came back (whatever its status)
    bool tls = false;            // the address is https
    bool trusted = false;        // with tls: the certificate was checked and trusted
    std::string tlsProblem;      // with tls and not trusted: why, as far as the backend says
    std::string error;           // without an answer: what went wrong
    long httpStatus = 0;
    double roundTripMs = -1;     // the whole exchange, with an answer
};

ProbeResult ProbeServer(const std::string& url, int timeoutSeconds);

}  // namespace console
