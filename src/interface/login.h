// Log-in and log-out: TradeInitialize and TradeFinalize are exported (exports.h); this header holds
// the one-server attempt they are built from, the checks made before any attempt, and, in test
// builds, a seam that lets tests choose the server the fail-over walk starts at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvatrader.h"
#include "platform/platform.h"

namespace orva {

// TradeInitialize's results, as the public header gives them to hosts.
constexpr int kLoginDone = ORVA_LOGIN_DONE;
constexpr int kLoginRefused = ORVA_LOGIN_REFUSED;
constexpr int kLoginNotAttempted = ORVA_LOGIN_NOT_ATTEMPTED;
constexpr int kLoginNoResources = ORVA_LOGIN_NO_RESOURCES;

// One log-in attempt against server serverIndex (0-based). On a refusal (kLoginRefused) the
// reason is left in errorText.
int AttemptLogin(plat::HostWindow hostWindow, std::uint32_t hostMessage, int serverIndex,
                 const char* userId, const char* password, const char* profilePath,
                 char* errorText, std::size_t errorTextSize);

// True when the user id can name a folder and files of its own: not empty and without '\', '/',
// ':', "..", a character Windows forbids in file names or a control character, and not ".".
bool IsSafeUserId(const char* userId);

#if defined(ORVA_TEST_HOOKS)
// Tests fix the pseudo-random pick among the candidate servers (the pick is taken modulo their
// count); a negative value restores the pick seeded from the clock.
void SetLoginPickForTesting(int pick);
#endif

}  // namespace orva
