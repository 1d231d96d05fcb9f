// The exports that answer at once: identification, the server list, the session's read-only
// fields, and the operations the trade system does not offer (each answered with a failure notice
// carrying "暂不支持此功能。"). The request exports live in request_slot.cpp, log-in and log-out in
// login.cpp.
#include "interface/exports.h"

#include <cstdint>
#include <cstring>

#include "interface/host_config.h"
#include "platform/platform.h"
#include "session/host_notice.h"
#include "session/session_state.h"
#include "support/block_pool.h"

using namespace orva;

namespace {

// Posts the not-supported failure; with no session nothing is posted.
int NotSupported(std::uint32_t code)
{
    SessionUse use;
    if (use) PostFailureNotice(code, kNotSupportedText);
    return 0;
}

}  // namespace

extern "C" {

int ORVA_API GetTraderDllVersion() { return 25; }

int ORVA_API GetNameOfTradeSystem(char* buffer)
{
    static const char name[] = "维德通商";
    if (buffer != nullptr) std::memcpy(buffer, name, sizeof name);
    return static_cast<int>(std::strlen(name)) + 1;
}

int ORVA_API GetShortNameOfTradeSystem(char* buffer)
{
    if (buffer != nullptr) std::memcpy(buffer, "VELD", 5);
    return 1;
}

int ORVA_API GetServerCount()
{
    unsigned n = 1;
    for (;;) {
        char name[256];
        ReadServerName(n, name, sizeof name);
        if (name[0] == '\0') break;
        ++n;
    }
    return static_cast<int>(n - 1);
}

int ORVA_API GetTradeServerName(int index, char* buffer, int bufferSize)
{
    if (buffer == nullptr || bufferSize <= 0) return 0;
    return static_cast<int>(ReadServerName(static_cast<unsigned>(index) + 1, buffer,
                                           static_cast<std::size_t>(bufferSize)));
}

int ORVA_API QuerySingleOrder(int) { return -1; }

int ORVA_API ProcessCloseToday(int) { return 1; }

void ORVA_API TraderDllFree(void* block)
{
    // A block of a pool that log-out has destroyed, or any pointer no live chunk holds, is ignored:
    // the pool finds the owner by address range and never reads memory it does not own.
    // Inside the gate, so that a log-out on another thread cannot destroy the pool meanwhile; a block
    // given back while no session is open died with its pool.
    if (block == nullptr) return;
    SessionUse use;
    BlockPool* pool = Session().pool;
    if (!use || pool == nullptr) return;
    pool->FreeBlock(block);
}

int ORVA_API GetTradeDate(char* buffer)
{
    if (buffer == nullptr) return 0;
    // The session's fields are read inside the gate, so that a log-out on another thread does not
    // clear them half-way through the copy; without a session they are empty.
    SessionUse use;
    if (!use) {
        buffer[0] = '\0';
        return 0;
    }
    const char* date = Session().tradeDate;
    std::size_t n = strnlen(date, sizeof Session().tradeDate - 1);
    std::memcpy(buffer, date, n);
    buffer[n] = '\0';
    return 0;
}

int ORVA_API GetInvestor(char* nameBuffer, char* userBuffer, char* passwordBuffer)
{
    SessionUse use;
    static const SessionState none{};
    const SessionState& s = use ? Session() : none;
    if (nameBuffer != nullptr) {
        std::size_t n = strnlen(s.investorName, 31);
        std::memcpy(nameBuffer, s.investorName, n);
        nameBuffer[n] = '\0';
    }
    if (userBuffer != nullptr) std::memcpy(userBuffer, s.userId, sizeof s.userId);
    if (passwordBuffer != nullptr) std::memcpy(passwordBuffer, s.password, sizeof s.password);
    return 0;
}

void ORVA_API GetExchangeID(std::uint32_t index, char* buffer)
{
    if (buffer == nullptr) return;
    if (index >= 8) {
        buffer[0] = '\0';
        return;
    }
    SessionUse use;
    if (!use) {
        buffer[0] = '\0';
        return;
    }
    const char* code = Session().exchanges.rows[index].code;
    std::size_t n = strnlen(code, 7);
    std::memcpy(buffer, code, n);
    buffer[n] = '\0';
}

int ORVA_API QueryMoneyHistory(int, int) { return NotSupported(ORVA_NOTICE_ACCOUNT_FAILED); }
int ORVA_API QuerySettlementInfo(int, int, int) { return NotSupported(ORVA_NOTICE_SETTLEMENT_FAILED); }
int ORVA_API SettlementInfoConfirm() { return NotSupported(ORVA_NOTICE_CONFIRM_FAILED); }
int ORVA_API QueryMaxOrderVolume(int, int, int, int, int, int, int)
{
    return NotSupported(ORVA_NOTICE_MAX_VOLUME_FAILED);
}
int ORVA_API QueryInvestorPositionDetail() { return NotSupported(ORVA_NOTICE_ACCOUNT_FAILED); }
int ORVA_API QueryBank() { return NotSupported(ORVA_NOTICE_BANK_FAILED); }
int ORVA_API QueryBankBalance(int, int, int, int) { return NotSupported(ORVA_NOTICE_BANK_BALANCE_FAILED); }
int ORVA_API QueryBankTransferDetail(int, int) { return NotSupported(ORVA_NOTICE_BANK_TRANSFER_FAILED); }
int ORVA_API TransferBankToFuture(int, int, int, int, int, int)
{
    return NotSupported(ORVA_NOTICE_BANK_TO_FUTURE_FAILED);
}
int ORVA_API TransferFutureToBank(int, int, int, int, int, int)
{
    return NotSupported(ORVA_NOTICE_FUTURE_TO_BANK_FAILED);
}
int ORVA_API QueryCFMMC() { return NotSupported(ORVA_NOTICE_CFMMC_FAILED); }
int ORVA_API QueryMarginRate(int, int, int) { return NotSupported(ORVA_NOTICE_CONFIRM_FAILED); }

int ORVA_API QueryBrokerNotice()
{
    SessionUse use;
    if (use) PostPlainNotice(ORVA_NOTICE_BROKER_NOTICE, 0);
    return 0;
}

int ORVA_API QueryFutureToBankLimit(int, int)
{
    SessionUse use;
    if (!use) return 0;
    void* block = TakeResultBlock();
    if (block == nullptr) return 0;     // no session, or no block: nothing to post
    std::memset(block, 0, 4);
    PostBlockNotice(ORVA_NOTICE_BANK_LIMIT, block);
    return 0;
}

#if !defined(_WIN32)
// One body under both names; on Windows the module-definition file maps the second name.
int ORVA_API QueryTradeStatistics(int, int) __attribute__((alias("QueryMoneyHistory")));
#endif

}  // extern "C"
