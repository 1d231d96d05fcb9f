/*
 * Builds a profile key from a server number for each lookup and keeps nothing between calls, so
 * log-in's walks over the servers ask the profile again at every step.
 */
#include "interface/host_config.h"

#include <cstdio>
#include <cstring>

#include "journal/trade_journal.h"
#include "platform/platform.h"

namespace orva {

namespace {

const char kConsignIniPath[] = "..\\CFG\\Consign.ini";
const char kConsignSection[] = "veld";

std::uint32_t ReadKey(const char* format, unsigned n, char* buffer, std::size_t size)
{
    // The longest key, "s4294967295a", takes 13 bytes with its terminator.
    char key[32];
    std::snprintf(key, sizeof key, format, n);
    return plat::ProfileGetString(kConsignSection, key, "", buffer, static_cast<std::uint32_t>(size),
                                  kConsignIniPath);
}

}  // namespace

std::uint32_t ReadServerName(unsigned n, char* buffer, std::size_t size)
{
    return ReadKey("s%u", n, buffer, size);
}

void ReadServerAddress(unsigned n, char* buffer, std::size_t size) { ReadKey("s%ua", n, buffer, size); }

// Servers without a group key all share group 0, so log-in fails over among them.
int ReadServerGroup(unsigned n)
{
    char key[32];
    std::snprintf(key, sizeof key, "s%ut", n);
    return static_cast<int>(plat::ProfileGetInt(kConsignSection, key, 0, kConsignIniPath));
}

// Log-in's walks stop at the first number without a name: with s1, s2 and s4 named, s4 is never
// reached.
bool ServerHasName(unsigned n)
{
    char name[32];
    ReadServerName(n, name, sizeof name);
    return name[0] != '\0';
}

void ReadJournalKey(char* buffer, std::size_t size)
{
    // Larger than a valid key, so an overlong value fails the check instead of being cut to fit.
    char key[64];
    plat::ProfileGetString(kConsignSection, "journalkey", "", key, sizeof key, kConsignIniPath);
    const char* chosen = IsValidJournalKey(key) ? key : kDefaultJournalKey;
    std::snprintf(buffer, size, "%s", chosen);
}

void WriteChosenServer(int serverIndex, const char* profilePath)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", serverIndex);
    plat::ProfileWriteString(kConsignSection, "server", number, profilePath);
}

}  // namespace orva
