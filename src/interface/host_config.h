// The host's configuration file "..\CFG\Consign.ini", section "veld": the servers, in groups, and
// the journal key. The one reader of that file: the exports and log-in ask here, and no one else
// spells its path, its section or its keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

// Server n counted from 1: display name ("s%u"), group ("s%ut", default 0), address ("s%ua").
// ReadServerName gives the number of bytes it copied, as the profile call counts them.
std::uint32_t ReadServerName(unsigned n, char* buffer, std::size_t size);
int ReadServerGroup(unsigned n);
void ReadServerAddress(unsigned n, char* buffer, std::size_t size);
bool ServerHasName(unsigned n);

// The journal key: key "journalkey"; missing or not 16 upper-case letters and digits gives the
// default key.
void ReadJournalKey(char* buffer, std::size_t size);

// Log-in's choice of server (its index counted from 0) as key "server" of the same section, in the
// profile that the host named at log-in.
void WriteChosenServer(int serverIndex, const char* profilePath);

}  // namespace orva
