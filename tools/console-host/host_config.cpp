/*
 * Turns a host's ini file and profile into a HostConfig: the servers in it, the last server used,
 * and a list of findings on what is wrong or worth knowing. ReadHostConfig walks the numbered
 * servers first and passes each address that is set through UsableAddress. It then searches the
 * whole section for keys the walk did not reach, counts the groups, and ends with the journal key
 * and the profile. The order matters, as the search needs the number where the walk stopped and
 * the group count needs the finished list.
 */
#include "host_config.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "gb_text.h"
#include "journal/trade_journal.h"
#include "platform/platform.h"

namespace console {

namespace {

// The library's buffers: an address is read up to 127 bytes, a name into 32.
constexpr std::size_t kAddressBytes = 127;

std::string Lower(std::string s)
{
    // The cast keeps bytes above 127, as in UTF-8 text, from reaching tolower as negative values,
    // for which it is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "s12a" -> 12 and "a"; false for a key that is not a server's.
bool ServerKey(const std::string& key, unsigned* n, std::string* suffix)
{
    const std::string k = Lower(key);
    // A digit must follow the "s", so "server" is turned away here; upper-case keys such as "S12A"
    // pass, since k is lower-cased.
    if (k.size() < 2 || k[0] != 's' || !std::isdigit(static_cast<unsigned char>(k[1]))) return false;
    std::size_t i = 1;
    while (i < k.size() && std::isdigit(static_cast<unsigned char>(k[i]))) ++i;
    *suffix = k.substr(i);
    // Only the three forms s<n>, s<n>t and s<n>a count, so "s12b" is refused. By now *suffix is
    // already written, while *n is set only on success.
    if (*suffix != "" && *suffix != "t" && *suffix != "a") return false;
    *n = static_cast<unsigned>(std::strtoul(k.substr(1, i - 1).c_str(), nullptr, 10));
    return true;
}

std::string Utf8(const std::string& gb) { return orvatool::GbToUtf8(gb); }

}  // namespace

bool UsableAddress(const std::string& address, std::string* why)
{
    const std::string a = Lower(address);
    std::size_t rest;
    if (a.rfind("http://", 0) == 0) {
        rest = 7;
    } else if (a.rfind("https://", 0) == 0) {
        rest = 8;
    } else {
        *why = a.find("://") != std::string::npos ? "its scheme is neither http:// nor https://"
                                                  : "it is not a URL: it has no http:// or https://";
        return false;
    }
    const std::size_t end = a.find_first_of("/?#", rest);
    const std::string authority = a.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    // A host, or [an IPv6 address], then perhaps ":port".
    std::string host = authority, port;
    bool hasPort = false;
    // The colons inside a bracketed address are not port separators, so the search for one starts
    // at the "]": in "[::1]:8080" it finds index 5. An empty authority is fine here, as index 0 of
    // an empty string reads as a null character.
    const std::size_t close = authority[0] == '[' ? authority.find(']') : std::string::npos;
    const std::size_t colon = authority.find(':', close == std::string::npos ? 0 : close);
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        hasPort = true;
    }
    if (host.empty() || host == "[]" || host.find_first_of(" \t") != std::string::npos) {
        *why = "it names no host";
        return false;
    }
    if (hasPort) {
        // The text is checked before it is converted, because strtol would accept a sign or stop
        // quietly at a letter. "host:" and "host:+80" give -1, while "99999" passes this test and
        // fails the range check below.
        const long p = port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
                           ? -1
                           : std::strtol(port.c_str(), nullptr, 10);
        if (p < 1 || p > 65535) {
            *why = "its port \"" + port + "\" is not a number from 1 to 65535";
            return false;
        }
    }
    return true;
}

HostConfig ReadHostConfig(const std::string& hostDir)
{
    HostConfig config;
#if defined(_WIN32)
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    config.path = hostDir + sep + "CFG" + sep + "Consign.ini";
    config.profilePath = hostDir + sep + "CFG" + sep + "user.ini";
    config.found = plat::PathExists(config.path.c_str());
    // Without the file nothing else is looked at: the profile stays unread and lastServer keeps
    // its -1.
    if (!config.found) {
        config.findings.push_back({"Consign.ini", "the file " + config.path + " is not there: the host lists no server", true});
        return config;
    }
    const char* ini = config.path.c_str();
    // Gives at most size bytes of a value, with one more in the buffer for the terminator. A
    // missing key and an empty value both come back as "", so the checks below treat them alike.
    auto get = [&](const std::string& key, std::size_t size) {
        std::vector<char> buffer(size + 1, '\0');
        plat::ProfileGetString("veld", key.c_str(), "", buffer.data(), static_cast<std::uint32_t>(buffer.size()), ini);
        return std::string(buffer.data());
    };

    // The list as the library walks it: up to the first server without a name.
    unsigned n = 1;
    for (;; ++n) {
        const std::string name = get("s" + std::to_string(n), 255);
        if (name.empty()) break;
        ConfiguredServer s;
        s.number = n;
        s.name = Utf8(name);
        // The group is read twice: as text, to tell a missing or non-numeric value from a real 0,
        // and as a number, which is the one kept.
        const std::string group = get("s" + std::to_string(n) + "t", 255);
        s.group = static_cast<int>(plat::ProfileGetInt("veld", ("s" + std::to_string(n) + "t").c_str(), 0, ini));
        // Read with far more room than kAddressBytes, so that an address over the limit can be
        // seen and its length reported.
        const std::string address = get("s" + std::to_string(n) + "a", 1023);
        s.address = Utf8(address);
        const std::string key = "s" + std::to_string(n);
        if (group.empty()) {
            config.findings.push_back({key + "t", "server " + std::to_string(n) + " has no group: it is in group 0", false});
        } else if (!std::isdigit(static_cast<unsigned char>(group[0])) && group[0] != '-' && group[0] != '+') {
            config.findings.push_back({key + "t", key + "t=\"" + Utf8(group) + "\" is not a number: the library reads group " +
                                                      std::to_string(s.group), true});
        }
        std::string why;
        // At most one finding is made for an address, the most basic first. The length is taken
        // from the raw bytes of the file, not from s.address, whose UTF-8 form can have another
        // length.
        if (address.empty()) {
            config.findings.push_back({key + "a", "server " + std::to_string(n) + " (" + key + ") has no address " + key +
                                                      "a: a log-in on it is not attempted", true});
        } else if (!UsableAddress(s.address, &why)) {
            config.findings.push_back({key + "a", key + "a=\"" + s.address + "\": " + why +
                                                      "; write the whole URL, like http://10.0.0.1:8080/trade", true});
        } else if (address.size() > kAddressBytes) {
            config.findings.push_back({key + "a", key + "a is " + std::to_string(address.size()) +
                                                      " bytes long: the library reads only the first " +
                                                      std::to_string(kAddressBytes), true});
        }
        // A server with mistakes is listed all the same, so the numbers in the list run from 1
        // without a gap.
        config.servers.push_back(s);
    }
    const unsigned end = n;   // the first number without a name
    if (config.servers.empty())
        config.findings.push_back({"s1", "there is no s1: the host lists no server", true});

    // Keys of servers past the end of the list are never read: a missing name cuts the list.
    std::map<unsigned, std::vector<std::string>> orphans;
    // With s1, s2, s4 and s4a set, the walk ends at 3 and number 4 collects "s4" and "s4a". A
    // number equal to end counts too: its address or group may be set though its name is not. The
    // map gives the findings in order of number.
    for (const auto& entry : plat::ProfileReadSection("veld", ini)) {
        unsigned k = 0;
        std::string suffix;
        if (ServerKey(entry.first, &k, &suffix) && k >= end && !entry.second.empty())
            orphans[k].push_back("s" + std::to_string(k) + suffix);
    }
    for (const auto& o : orphans) {
        std::string keys;
        for (const auto& key : o.second) keys += (keys.empty() ? "" : ", ") + key;
        config.findings.push_back({o.second.front(), keys + (o.second.size() > 1 ? " are" : " is") + " set, but there is no s" +
                                                         std::to_string(end) + " (the list ends at the first missing name): server " +
                                                         std::to_string(o.first) + " is never offered", true});
    }

    // A group of one server has no other to fall over to: worth knowing, not wrong.
    std::map<int, int> members;
    // A group not met before starts at 0 in the map. The note is left out when the whole list is a
    // single server.
    for (const auto& s : config.servers) ++members[s.group];
    for (const auto& m : members)
        if (m.second == 1 && config.servers.size() > 1)
            config.findings.push_back({"", "group " + std::to_string(m.first) +
                                               " holds one server: a log-in there has no other server to fall over to", false});

    // The room is well over the 16 characters a key has, so a longer value is not cut down to one
    // that looks valid.
    const std::string key = get("journalkey", 63);
    if (key.empty()) {
        config.findings.push_back({"journalkey", "not set: the journal is enciphered with the built-in default key", false});
    } else if (!orva::IsValidJournalKey(key.c_str())) {
        config.findings.push_back({"journalkey", "journalkey=\"" + Utf8(key) +
                                                     "\" is not 16 upper-case letters and digits: the library falls back to "
                                                     "the built-in default key", true});
    }

    // A missing profile or an empty entry is no finding; lastServer then stays -1.
    if (plat::PathExists(config.profilePath.c_str())) {
        char last[32] = {};
        plat::ProfileGetString("veld", "server", "", last, sizeof last, config.profilePath.c_str());
        if (last[0] != '\0') config.lastServer = std::atoi(last);
    }
    return config;
}

}  // namespace console
