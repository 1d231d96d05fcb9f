// The trader interface: the 38 functions a host calls. On Windows they are exported undecorated
// with the __stdcall convention; the native build exports the same names as plain C functions.
// Every later answer reaches the host as a HostNotice (see handlers/session_state.h for the codes).
#pragma once

#include <cstdint>

#include "platform/notice_queue.h"

#if defined(_WIN32)
#define ORVA_API __stdcall
#else
#define ORVA_API
#endif

extern "C" {

// Identification, needing no session.
int ORVA_API GetTraderDllVersion();
int ORVA_API GetNameOfTradeSystem(char* buffer);
int ORVA_API GetShortNameOfTradeSystem(char* buffer);
int ORVA_API GetServerCount();
int ORVA_API GetTradeServerName(int index, char* buffer, int bufferSize);
int ORVA_API QuerySingleOrder(int ignored);
int ORVA_API ProcessCloseToday(int ignored);

// Session.
int ORVA_API TradeInitialize(std::uintptr_t hostWindow, std::uint32_t hostMessage, int serverIndex,
                             const char* userId, const char* password, int ignored,
                             const char* profilePath);
int ORVA_API TradeFinalize();
void ORVA_API TraderDllFree(void* block);
int ORVA_API GetTradeDate(char* buffer);
int ORVA_API GetInvestor(char* nameBuffer, char* userBuffer, char* passwordBuffer);
void ORVA_API GetExchangeID(std::uint32_t index, char* buffer);

// Requests handed to the request worker.
int ORVA_API QueryContract();
int ORVA_API OrderInsert(const char* contractCode, const char* exchangeCode, double price,
                         std::uint32_t volume, std::uint32_t direction, std::uint32_t openClose,
                         int ignored, char* orderNumberBuffer, char* messageBuffer);
int ORVA_API OrderAction(const void* orderRecord, int ignored);
int ORVA_API QueryTradingAccount(const char* text, int wait);
int ORVA_API QueryInvestorPosition(int wait);
int ORVA_API QueryTrade(int selector, int ignored, int wait);
int ORVA_API QueryOrder(int wait);
int ORVA_API ChangePassword(int passwordKind, const char* oldPassword, const char* newPassword);
int ORVA_API QuerySinglePosition(const char* contractCode, int direction, int ignored, int wait);
int ORVA_API QueryQuote(const char* firstText, const char* secondText, int wait);

// Answered at once with a notice.
int ORVA_API QueryMoneyHistory(int ignored1, int ignored2);
int ORVA_API QueryTradeStatistics(int ignored1, int ignored2);    // the same body as QueryMoneyHistory
int ORVA_API QuerySettlementInfo(int ignored1, int ignored2, int ignored3);
int ORVA_API SettlementInfoConfirm();
int ORVA_API QueryMaxOrderVolume(int i1, int i2, int i3, int i4, int i5, int i6, int i7);
int ORVA_API QueryInvestorPositionDetail();
int ORVA_API QueryBrokerNotice();
int ORVA_API QueryBank();
int ORVA_API QueryBankBalance(int i1, int i2, int i3, int i4);
int ORVA_API QueryBankTransferDetail(int i1, int i2);
int ORVA_API QueryFutureToBankLimit(int i1, int i2);
int ORVA_API TransferBankToFuture(int i1, int i2, int i3, int i4, int i5, int i6);
int ORVA_API TransferFutureToBank(int i1, int i2, int i3, int i4, int i5, int i6);
int ORVA_API QueryCFMMC();
int ORVA_API QueryMarginRate(int i1, int i2, int i3);

}  // extern "C"
