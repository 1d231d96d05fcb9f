// Not built yet.
#include "interface/exports.h"

extern "C" {
int ORVA_API QueryContract() { return 0; }
int ORVA_API OrderInsert(const char*, const char*, double, std::uint32_t, std::uint32_t, std::uint32_t, int, char*, char*) { return -1; }
int ORVA_API OrderAction(const void*, int) { return 0; }
int ORVA_API QueryTradingAccount(const char*, int) { return 0; }
int ORVA_API QueryInvestorPosition(int) { return 0; }
int ORVA_API QueryTrade(int, int, int) { return 0; }
int ORVA_API QueryOrder(int) { return 0; }
int ORVA_API ChangePassword(int, const char*, const char*) { return 0; }
int ORVA_API QuerySinglePosition(const char*, int, int, int) { return 0; }
int ORVA_API QueryQuote(const char*, const char*, int) { return 0; }
}
