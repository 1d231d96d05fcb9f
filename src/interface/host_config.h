// The host's configuration file "..\CFG\Consign.ini", section "veld": the servers, in groups, and
// the journal key.
#pragma once

#include <cstddef>

namespace orva {

extern const char kConsignIniPath[];    // "..\\CFG\\Consign.ini"
extern const char kConsignSection[];    // "veld"

// Server n counted from 1: display name ("s%u"), group ("s%ut", default 0), address ("s%ua").
void ReadServerName(unsigned n, char* buffer, std::size_t size);
int ReadServerGroup(unsigned n);
void ReadServerAddress(unsigned n, char* buffer, std::size_t size);
bool ServerHasName(unsigned n);

// The journal key: key "journalkey"; missing or not 16 upper-case letters and digits gives the
// default key.
void ReadJournalKey(char* buffer, std::size_t size);

}  // namespace orva
