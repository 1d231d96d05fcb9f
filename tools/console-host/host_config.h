// The host's Consign.ini and profile as the library reads them, and what in them is a mistake. It
// reads through the library's own profile layer and its journal-key rule, so that what the check
// says is what a log-in will find. Nothing here writes.
#pragma once

#include <string>
#include <vector>

namespace console {

struct ConfiguredServer {
    unsigned number = 0;        // n of s<n>, from 1
    std::string name;           // UTF-8
    int group = 0;              // as the library reads s<n>t (0 when missing)
    std::string address;        // s<n>a, UTF-8, as it stands in the file
};

struct ConfigFinding {
    std::string key;            // the key it is about ("s2a", "journalkey"), or "" for the file
    std::string text;           // what is wrong or worth knowing, and what follows from it
    bool mistake = true;        // false: a note
};

struct HostConfig {
    std::string path;                       // Consign.ini
    bool found = false;
    std::vector<ConfiguredServer> servers;  // the list as the library walks it
    std::vector<ConfigFinding> findings;
    std::string profilePath;
    int lastServer = -1;                    // "server" of the profile's [veld], -1 when none
};

// Reads DIR/CFG/Consign.ini and DIR/CFG/user.ini.
HostConfig ReadHostConfig(const std::string& hostDir);

// Whether an address is a URL the library can use: http:// or https://, a host, a port if any
// from 1 to 65535. Otherwise *why says what is wrong.
bool UsableAddress(const std::string& address, std::string* why);

}  // namespace console
