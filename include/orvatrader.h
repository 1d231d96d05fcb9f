/*
 * orvatrader.h: what a host needs to use OrvaTrader: the notice codes, the record layouts of the
 * result blocks, the log-in result codes, the 38 exports and, on Linux, the notice queue that
 * stands in for the host window. Plain C (C99 or later) that compiles as C++ as well; the library
 * itself takes its record layouts from here, so the host and the library read one definition.
 *
 * Map of this header:
 *   1. Calling convention and layout checks
 *   2. Notices: codes, the failure form, what lParam carries
 *   3. Result records: log-in flags, contract, order, cancel failure, position, trade
 *   4. The account record and its reader
 *   5. Status codes and buffer sizes of the exports
 *   6. The 38 exports (one table: prototypes, pointer types, names)
 *   7. The notice queue of the native build
 *
 * Every record is laid out with a named field for every byte, padding included, so its offsets do
 * not depend on the compiler's alignment rules or on a #pragma pack that a host has in force; the
 * checks in section 3 hold on 32-bit Windows and on 64-bit Linux alike. Integers and doubles are
 * little-endian; texts are GB2312, zero-terminated and zero-filled to their field's width.
 */
#ifndef ORVATRADER_H
#define ORVATRADER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---------------------------------------------------------------------------------------------
 * 1. Calling convention and layout checks */

#if defined(_WIN32)
#define ORVA_API __stdcall
#else
#define ORVA_API
#endif

/* The native shared library is built with hidden visibility: what this header declares with
 * ORVA_EXPORT is all it exports. On Windows the module-definition file names the exports. */
#if !defined(_WIN32) && defined(__GNUC__)
#define ORVA_EXPORT __attribute__((visibility("default")))
#else
#define ORVA_EXPORT
#endif

#if defined(__cplusplus)
#define ORVA_STATIC_CHECK(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ORVA_STATIC_CHECK(condition, name) _Static_assert(condition, #name)
#else
/* C99 has no static assertion: an array of negative size stops the compiler instead. */
#define ORVA_STATIC_CHECK(condition, name) typedef char orva_check_##name[(condition) ? 1 : -1]
#endif

#define ORVA_CHECK_OFFSET(type, field, offset) \
    ORVA_STATIC_CHECK(offsetof(type, field) == (offset), type##_##field##_at_##offset)
#define ORVA_CHECK_SIZE(type, size) ORVA_STATIC_CHECK(sizeof(type) == (size), type##_is_##size##_bytes)

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * 2. Notices
 *
 * Every answer reaches the host as a window message (on Linux: an entry of the notice queue) whose
 * message number is the one the host gave to TradeInitialize, whose wParam is one of the codes
 * below and whose lParam is a result block, a small number or 0. A block belongs to the host from
 * then on, until it gives it back with TraderDllFree; every block dies with the session at
 * TradeFinalize. A list is a run of notices with one record each, ended by the same code with
 * lParam 0. */

#define ORVA_RESULT_BLOCK_SIZE 576u

/* Tried before each log-in attempt, lParam 0; the 0-based server number is in the upper 16 bits.
 * From server 4 on, that number sets bit 18 as well, so a host tells a log-in attempt from a
 * failure by the low 16 bits first (ORVA_NOTICE_IS_LOGIN_ATTEMPT). */
#define ORVA_NOTICE_LOGIN_ATTEMPT 3u
#define ORVA_NOTICE_LOGIN_ATTEMPT_FOR(server) (ORVA_NOTICE_LOGIN_ATTEMPT + (uint32_t)(server) * 65536u)
#define ORVA_NOTICE_IS_LOGIN_ATTEMPT(code) (((uint32_t)(code) & 0xFFFFu) == ORVA_NOTICE_LOGIN_ATTEMPT)
#define ORVA_NOTICE_SERVER_OF(code) ((uint32_t)(code) >> 16)

#define ORVA_NOTICE_CONTRACT 0x08u          /* OrvaContractRecord; 0 ends the list */
#define ORVA_NOTICE_LOGIN 0x09u             /* OrvaLoginFlags */
#define ORVA_NOTICE_ACCOUNT 0x0Au           /* the account record (section 4), or 0 without a block */
#define ORVA_NOTICE_POSITION 0x0Bu          /* OrvaPositionRecord; 0 ends the list */
#define ORVA_NOTICE_TRADE 0x0Cu             /* OrvaTradeRecord; 0 ends the list */
#define ORVA_NOTICE_ORDER 0x0Du             /* OrvaOrderRecord; 0 ends the list */
#define ORVA_NOTICE_PASSWORD_CHANGED 0x0Eu  /* lParam: the password kind (0), no block */
#define ORVA_NOTICE_SINGLE_POSITION 0x10u   /* OrvaPositionRecord; 0 ends the list */
#define ORVA_NOTICE_ORDER_CHANGED 0x15u     /* OrvaOrderRecord: placed, cancelled or changed */
#define ORVA_NOTICE_NEW_FILL 0x16u          /* OrvaTradeRecord */
#define ORVA_NOTICE_MARKET 0x1Eu            /* lParam ORVA_MARKET_OPENED or ORVA_MARKET_CLOSED */
#define ORVA_NOTICE_BANK_LIMIT 0x24u        /* a block whose first 4 bytes are a 32-bit zero */

#define ORVA_MARKET_OPENED 1u
#define ORVA_MARKET_CLOSED 2u

/* The failure form of the host's operation k: a block with a zero-terminated text at byte 0, or
 * lParam 0 when no block could be had. Two exceptions: the cancel failure carries an
 * OrvaCancelFailureRecord, and the broker notice carries no block at all. */
#define ORVA_NOTICE_FAILURE_BASE 0x40000u
#define ORVA_NOTICE_FAILURE(k) (ORVA_NOTICE_FAILURE_BASE + (uint32_t)(k))
#define ORVA_NOTICE_IS_FAILURE(code) \
    (((uint32_t)(code) & ORVA_NOTICE_FAILURE_BASE) != 0 && !ORVA_NOTICE_IS_LOGIN_ATTEMPT(code))
#define ORVA_NOTICE_OPERATION_OF(code) ((uint32_t)(code) & 0xFFFFu)

#define ORVA_NOTICE_SETTLEMENT_FAILED 0x40004u          /* QuerySettlementInfo */
#define ORVA_NOTICE_CONFIRM_FAILED 0x40005u             /* SettlementInfoConfirm, QueryMarginRate */
#define ORVA_NOTICE_CANCEL_FAILED 0x40007u              /* OrvaCancelFailureRecord */
#define ORVA_NOTICE_CONTRACT_FAILED 0x40008u
#define ORVA_NOTICE_ACCOUNT_FAILED 0x4000Au             /* also the operations not supported */
#define ORVA_NOTICE_POSITION_FAILED 0x4000Bu
#define ORVA_NOTICE_TRADE_FAILED 0x4000Cu
#define ORVA_NOTICE_ORDER_FAILED 0x4000Du
#define ORVA_NOTICE_PASSWORD_FAILED 0x4000Eu
#define ORVA_NOTICE_MAX_VOLUME_FAILED 0x4000Fu          /* QueryMaxOrderVolume */
#define ORVA_NOTICE_SINGLE_POSITION_FAILED 0x40010u
#define ORVA_NOTICE_BANK_FAILED 0x40017u                /* QueryBank */
#define ORVA_NOTICE_BANK_BALANCE_FAILED 0x40018u        /* QueryBankBalance */
#define ORVA_NOTICE_BANK_TRANSFER_FAILED 0x40019u       /* QueryBankTransferDetail */
#define ORVA_NOTICE_BANK_TO_FUTURE_FAILED 0x4001Au      /* TransferBankToFuture */
#define ORVA_NOTICE_FUTURE_TO_BANK_FAILED 0x4001Bu      /* TransferFutureToBank */
#define ORVA_NOTICE_BROKER_NOTICE 0x4001Cu              /* QueryBrokerNotice; lParam 0 */
#define ORVA_NOTICE_QUOTE_FAILED 0x4001Fu               /* QueryQuote refused as busy */
#define ORVA_NOTICE_CFMMC_FAILED 0x40023u               /* QueryCFMMC */

/* ---------------------------------------------------------------------------------------------
 * 3. Result records, each at the start of a result block. Fields named zero... are always 0. */

/* Notice 9. Bytes 32 to 575 of the block carry nothing. */
typedef struct OrvaLoginFlags {
    char first;                 /* '0' */
    char second;                /* '1' */
    char passwordChange;        /* '1' when the server demands a new password, else 0 */
    uint8_t zero3[29];
} OrvaLoginFlags;

ORVA_CHECK_SIZE(OrvaLoginFlags, 32);
ORVA_CHECK_OFFSET(OrvaLoginFlags, passwordChange, 2);
ORVA_CHECK_OFFSET(OrvaLoginFlags, zero3, 3);

/* Notice 8, one per contract. */
typedef struct OrvaContractRecord {
    char contractCode[8];       /* at most 7 bytes */
    char exchangeCode[8];       /* at most 7 bytes; also what GetExchangeID lists */
    char contractName[16];      /* at most 15 bytes */
    int32_t lotSize;            /* 1 when the server gives none */
    uint8_t zero36[4];
    double tickSize;            /* 1.0 when the server gives none */
    int32_t tradable;           /* 1 in every record */
    uint8_t zero52[4];
} OrvaContractRecord;

ORVA_CHECK_SIZE(OrvaContractRecord, 56);
ORVA_CHECK_OFFSET(OrvaContractRecord, contractCode, 0);
ORVA_CHECK_OFFSET(OrvaContractRecord, exchangeCode, 8);
ORVA_CHECK_OFFSET(OrvaContractRecord, contractName, 16);
ORVA_CHECK_OFFSET(OrvaContractRecord, lotSize, 32);
ORVA_CHECK_OFFSET(OrvaContractRecord, zero36, 36);
ORVA_CHECK_OFFSET(OrvaContractRecord, tickSize, 40);
ORVA_CHECK_OFFSET(OrvaContractRecord, tradable, 48);
ORVA_CHECK_OFFSET(OrvaContractRecord, zero52, 52);

/* Notices 0xD and 0x15; also what the host hands back to OrderAction to cancel an order. */
typedef struct OrvaOrderRecord {
    uint8_t zero0[8];
    char contractCode[8];       /* without the server's two-character market prefix */
    uint8_t zero16[8];
    char statusText[64];        /* GB2312 status; empty in state 'a' */
    char orderNumber[13];       /* at most 12 bytes */
    char direction;             /* '0' buy, '1' sell; 0 when the server gave none */
    char openClose;             /* '0' open, '1' close, '3' close today; 0 when the server gave none */
    char marker103;             /* '1' in every record */
    uint8_t zero104[21];
    char stateMark;             /* '3' unless the state is 'a' */
    char state;                 /* '3' reported, '1' partly filled, '0' filled, '5' cancelled, 'a' other */
    uint8_t zero127;
    double price;
    int32_t quantity;           /* ordered */
    int32_t filled;
    int32_t remaining;
    uint8_t zero148[8];
    char timeOfDay[9];          /* hh:mm:ss */
    char wdt[9];                /* the server's WD_T value */
    uint8_t zero174[26];
} OrvaOrderRecord;

ORVA_CHECK_SIZE(OrvaOrderRecord, 200);
ORVA_CHECK_OFFSET(OrvaOrderRecord, contractCode, 8);
ORVA_CHECK_OFFSET(OrvaOrderRecord, zero16, 16);
ORVA_CHECK_OFFSET(OrvaOrderRecord, statusText, 24);
ORVA_CHECK_OFFSET(OrvaOrderRecord, orderNumber, 88);
ORVA_CHECK_OFFSET(OrvaOrderRecord, direction, 101);
ORVA_CHECK_OFFSET(OrvaOrderRecord, openClose, 102);
ORVA_CHECK_OFFSET(OrvaOrderRecord, marker103, 103);
ORVA_CHECK_OFFSET(OrvaOrderRecord, zero104, 104);
ORVA_CHECK_OFFSET(OrvaOrderRecord, stateMark, 125);
ORVA_CHECK_OFFSET(OrvaOrderRecord, state, 126);
ORVA_CHECK_OFFSET(OrvaOrderRecord, zero127, 127);
ORVA_CHECK_OFFSET(OrvaOrderRecord, price, 128);
ORVA_CHECK_OFFSET(OrvaOrderRecord, quantity, 136);
ORVA_CHECK_OFFSET(OrvaOrderRecord, filled, 140);
ORVA_CHECK_OFFSET(OrvaOrderRecord, remaining, 144);
ORVA_CHECK_OFFSET(OrvaOrderRecord, zero148, 148);
ORVA_CHECK_OFFSET(OrvaOrderRecord, timeOfDay, 156);
ORVA_CHECK_OFFSET(OrvaOrderRecord, wdt, 165);
ORVA_CHECK_OFFSET(OrvaOrderRecord, zero174, 174);

/* Notice 0x40007. Read the message up to its zero: the bytes of the field behind it carry
 * nothing. */
typedef struct OrvaCancelFailureRecord {
    uint8_t orderNumber[13];    /* the order-number field of the host's record, as it stood */
    char message[256];          /* the server's reason, zero-terminated */
} OrvaCancelFailureRecord;

ORVA_CHECK_SIZE(OrvaCancelFailureRecord, 269);
ORVA_CHECK_OFFSET(OrvaCancelFailureRecord, message, 13);

/* Notices 0xB and 0x10, one per side of a contract that holds lots. */
typedef struct OrvaPositionRecord {
    char contractCode[8];       /* at most 7 bytes, without the market prefix */
    char side;                  /* '2' buy position, '3' sell position */
    char category;              /* '1' */
    uint8_t zero10[2];
    int32_t quantity;           /* above 0 */
    double averagePrice;
    double averagePriceAgain;   /* the same price */
    uint8_t zero32[8];
} OrvaPositionRecord;

ORVA_CHECK_SIZE(OrvaPositionRecord, 40);
ORVA_CHECK_OFFSET(OrvaPositionRecord, side, 8);
ORVA_CHECK_OFFSET(OrvaPositionRecord, category, 9);
ORVA_CHECK_OFFSET(OrvaPositionRecord, zero10, 10);
ORVA_CHECK_OFFSET(OrvaPositionRecord, quantity, 12);
ORVA_CHECK_OFFSET(OrvaPositionRecord, averagePrice, 16);
ORVA_CHECK_OFFSET(OrvaPositionRecord, averagePriceAgain, 24);
ORVA_CHECK_OFFSET(OrvaPositionRecord, zero32, 32);

/* Notices 0xC (the trade list) and 0x16 (a new fill). */
typedef struct OrvaTradeRecord {
    char contractCode[8];       /* at most 7 bytes, without the market prefix */
    char orderNumber[13];       /* at most 12 bytes */
    char tradeNumber[21];       /* at most 20 bytes */
    char direction;             /* '0' buy, '1' sell */
    uint8_t zero43[21];
    char openClose;             /* '0' open, '1' close, '3' close today */
    char category;              /* '1' */
    uint8_t zero66[6];
    double price;
    int32_t quantity;           /* never 0 */
    char timeOfDay[9];          /* hh:mm:ss */
    uint8_t zero93[3];
} OrvaTradeRecord;

ORVA_CHECK_SIZE(OrvaTradeRecord, 96);
ORVA_CHECK_OFFSET(OrvaTradeRecord, orderNumber, 8);
ORVA_CHECK_OFFSET(OrvaTradeRecord, tradeNumber, 21);
ORVA_CHECK_OFFSET(OrvaTradeRecord, direction, 42);
ORVA_CHECK_OFFSET(OrvaTradeRecord, zero43, 43);
ORVA_CHECK_OFFSET(OrvaTradeRecord, openClose, 64);
ORVA_CHECK_OFFSET(OrvaTradeRecord, category, 65);
ORVA_CHECK_OFFSET(OrvaTradeRecord, zero66, 66);
ORVA_CHECK_OFFSET(OrvaTradeRecord, price, 72);
ORVA_CHECK_OFFSET(OrvaTradeRecord, quantity, 80);
ORVA_CHECK_OFFSET(OrvaTradeRecord, timeOfDay, 84);
ORVA_CHECK_OFFSET(OrvaTradeRecord, zero93, 93);

/* ---------------------------------------------------------------------------------------------
 * 4. The account record (notice 0xA)
 *
 * No struct can describe it: the path of the statement file (".\<user id>Account.txt") comes
 * first, zero-terminated, and the two doubles follow its zero directly, without alignment. For a
 * path of L bytes:
 *
 *   offset 0      L + 1 bytes   the path and its terminating zero
 *   offset L + 1  8 bytes       available funds, a little-endian double
 *   offset L + 9  8 bytes       available funds again (the same value)
 *
 * Both numbers are 0 when the statement file could not be written. */

#define ORVA_ACCOUNT_FUNDS_OFFSET(pathLength) ((size_t)(pathLength) + 1u)
#define ORVA_ACCOUNT_FUNDS_AGAIN_OFFSET(pathLength) ((size_t)(pathLength) + 9u)
#define ORVA_ACCOUNT_RECORD_SIZE(pathLength) ((size_t)(pathLength) + 17u)

typedef struct OrvaAccountView {
    const char* statementPath;  /* points into the block */
    size_t pathLength;          /* bytes, without the terminating zero */
    double availableFunds;
    double availableFundsAgain;
} OrvaAccountView;

/* Reads the account record of a result block of blockSize bytes (ORVA_RESULT_BLOCK_SIZE for a
 * block the library posted). Returns 1 and fills *view, or 0 when the block is null or the path
 * and the two numbers do not fit in it; the numbers are copied out byte by byte, since they stand
 * at any alignment. */
static inline int OrvaReadAccountRecord(const void* block, size_t blockSize, OrvaAccountView* view)
{
    const char* bytes = (const char*)block;
    const char* end;
    size_t length;
    if (bytes == NULL || view == NULL || blockSize < ORVA_ACCOUNT_RECORD_SIZE(0)) return 0;
    end = (const char*)memchr(bytes, '\0', blockSize - ORVA_ACCOUNT_RECORD_SIZE(0) + 1u);
    if (end == NULL) return 0;
    length = (size_t)(end - bytes);
    view->statementPath = bytes;
    view->pathLength = length;
    memcpy(&view->availableFunds, bytes + ORVA_ACCOUNT_FUNDS_OFFSET(length), sizeof(double));
    memcpy(&view->availableFundsAgain, bytes + ORVA_ACCOUNT_FUNDS_AGAIN_OFFSET(length), sizeof(double));
    return 1;
}

/* ---------------------------------------------------------------------------------------------
 * 5. Status codes and buffer sizes */

/* TradeInitialize's results. */
#define ORVA_LOGIN_DONE 0
#define ORVA_LOGIN_REFUSED 0x7FFFFFFC          /* refused by every server tried, or a wrong password */
#define ORVA_LOGIN_NOT_ATTEMPTED 0x7FFFFFFD    /* an argument missing, or the server has no address */
#define ORVA_LOGIN_NO_RESOURCES 0x7FFFFFFE     /* no memory for the blocks, or no thread */

#define ORVA_INTERFACE_VERSION 25              /* GetTraderDllVersion */

/* The least sizes of the buffers that the exports write into. */
#define ORVA_TRADE_SYSTEM_NAME_BYTES 9u        /* GetNameOfTradeSystem */
#define ORVA_SHORT_NAME_BYTES 5u               /* GetShortNameOfTradeSystem */
#define ORVA_TRADE_DATE_BYTES 9u               /* GetTradeDate: eight digits and a zero */
#define ORVA_INVESTOR_NAME_BYTES 32u           /* GetInvestor */
#define ORVA_USER_ID_BYTES 16u                 /* GetInvestor */
#define ORVA_PASSWORD_BYTES 41u                /* GetInvestor */
#define ORVA_EXCHANGE_CODE_BYTES 8u            /* GetExchangeID */
#define ORVA_ORDER_NUMBER_BYTES 128u           /* OrderInsert's order number */
#define ORVA_ORDER_MESSAGE_BYTES 256u          /* OrderInsert's reason of a refusal */

/* The argument values a host passes. OrderInsert's direction: any non-zero value buys; its
 * open/close kind: 0 opens, 2 closes today's position, any other value closes. QuerySinglePosition
 * takes the side character of OrvaPositionRecord. The wait flag of the list and account queries:
 * non-zero waits for a request still pending, 0 refuses at once with the operation's failure
 * notice ("busy"). */
#define ORVA_ORDER_SELL 0u
#define ORVA_ORDER_BUY 1u
#define ORVA_ORDER_OPEN 0u
#define ORVA_ORDER_CLOSE 1u
#define ORVA_ORDER_CLOSE_TODAY 2u
#define ORVA_POSITION_BUY '2'
#define ORVA_POSITION_SELL '3'
#define ORVA_WAIT 1
#define ORVA_DO_NOT_WAIT 0

/* OrderInsert's message when the submission may have reached the server but the order list does
 * not show it (the result is then -1): "委托结果未知，请先查询委托再决定是否重新下单。" in GB2312.
 * A host must not take it for a refusal: it lists the orders before it places the order again. */
#define ORVA_ORDER_OUTCOME_UNKNOWN_TEXT                                                            \
    "\xce\xaf\xcd\xd0\xbd\xe1\xb9\xfb\xce\xb4\xd6\xaa\xa3\xac\xc7\xeb\xcf\xc8\xb2\xe9\xd1\xaf\xce\xaf\xcd\xd0" \
    "\xd4\xd9\xbe\xf6\xb6\xa8\xca\xc7\xb7\xf1\xd6\xd8\xd0\xc2\xcf\xc2\xb5\xa5\xa1\xa3"

/* ---------------------------------------------------------------------------------------------
 * 6. The exports, in the order of the DLL's export directory. One row per export gives its result,
 * its name and its parameters; the rows make the prototypes, a pointer type OrvaFn_<name> for a
 * host that loads the library at run time, and can make a host's own list of names. Every
 * parameter is one 32-bit word on Windows, except OrderInsert's price, a double in two words.
 * QueryTradeStatistics is the same function as QueryMoneyHistory under a second name. */

#define ORVA_TRADER_EXPORTS(X)                                                                    \
    X(int, GetTraderDllVersion, (void))                                                           \
    X(int, GetNameOfTradeSystem, (char* buffer))                                                  \
    X(int, GetShortNameOfTradeSystem, (char* buffer))                                             \
    X(int, GetServerCount, (void))                                                                \
    X(int, GetTradeServerName, (int index, char* buffer, int bufferSize))                         \
    X(int, TradeInitialize, (uintptr_t hostWindow, uint32_t hostMessage, int serverIndex,         \
                             const char* userId, const char* password, int ignored,               \
                             const char* profilePath))                                            \
    X(int, TradeFinalize, (void))                                                                 \
    X(void, TraderDllFree, (void* block))                                                         \
    X(int, GetTradeDate, (char* buffer))                                                          \
    X(int, QueryMoneyHistory, (int ignored1, int ignored2))                                       \
    X(int, QuerySettlementInfo, (int ignored1, int ignored2, int ignored3))                       \
    X(int, SettlementInfoConfirm, (void))                                                         \
    X(int, QueryContract, (void))                                                                 \
    X(int, QueryMaxOrderVolume, (int i1, int i2, int i3, int i4, int i5, int i6, int i7))        \
    X(int, OrderInsert, (const char* contractCode, const char* exchangeCode, double price,        \
                         uint32_t volume, uint32_t direction, uint32_t openClose, int ignored,    \
                         char* orderNumberBuffer, char* messageBuffer))                           \
    X(int, OrderAction, (const void* orderRecord, int ignored))                                   \
    X(int, QueryTradeStatistics, (int ignored1, int ignored2))                                    \
    X(int, QueryTradingAccount, (const char* text, int wait))                                     \
    X(int, QueryInvestorPosition, (int wait))                                                     \
    X(int, QueryTrade, (int selector, int ignored, int wait))                                     \
    X(int, QueryOrder, (int wait))                                                                \
    X(int, QuerySingleOrder, (int ignored))                                                       \
    X(int, ChangePassword, (int passwordKind, const char* oldPassword, const char* newPassword))  \
    X(int, ProcessCloseToday, (int ignored))                                                      \
    X(int, GetInvestor, (char* nameBuffer, char* userBuffer, char* passwordBuffer))               \
    X(int, QueryInvestorPositionDetail, (void))                                                   \
    X(int, QueryBrokerNotice, (void))                                                             \
    X(int, QueryBank, (void))                                                                     \
    X(int, QueryBankBalance, (int i1, int i2, int i3, int i4))                                    \
    X(int, QueryBankTransferDetail, (int i1, int i2))                                             \
    X(int, QueryFutureToBankLimit, (int i1, int i2))                                              \
    X(int, TransferBankToFuture, (int i1, int i2, int i3, int i4, int i5, int i6))                \
    X(int, TransferFutureToBank, (int i1, int i2, int i3, int i4, int i5, int i6))                \
    X(int, QuerySinglePosition, (const char* contractCode, int direction, int ignored, int wait)) \
    X(void, GetExchangeID, (uint32_t index, char* buffer))                                        \
    X(int, QueryQuote, (const char* firstText, const char* secondText, int wait))                 \
    X(int, QueryCFMMC, (void))                                                                    \
    X(int, QueryMarginRate, (int i1, int i2, int i3))

#define ORVA_DECLARE_EXPORT(result, name, parameters) ORVA_EXPORT result ORVA_API name parameters;
#define ORVA_DECLARE_EXPORT_POINTER(result, name, parameters) \
    typedef result(ORVA_API* OrvaFn_##name) parameters;

ORVA_TRADER_EXPORTS(ORVA_DECLARE_EXPORT)
ORVA_TRADER_EXPORTS(ORVA_DECLARE_EXPORT_POINTER)

#define ORVA_COUNT_EXPORT(result, name, parameters) +1
#define ORVA_EXPORT_COUNT (0 ORVA_TRADER_EXPORTS(ORVA_COUNT_EXPORT))

/* ---------------------------------------------------------------------------------------------
 * 7. The notice queue of the native build. A Linux host has no window: it creates a queue, passes
 * its value to TradeInitialize as the host window, and drains it. The library defines these with
 * the declarations below, as it does the exports. */

#if !defined(_WIN32)
typedef struct OrvaNotice {
    uint32_t message;
    uintptr_t wParam;           /* the notice code */
    uintptr_t lParam;           /* a result block, a small number or 0 */
} OrvaNotice;

ORVA_EXPORT uintptr_t OrvaCreateNoticeQueue(void);
/* Waits up to timeoutMs for the next notice; returns 1 and fills *notice, or 0 on time-out. */
ORVA_EXPORT int OrvaNextNotice(uintptr_t queue, uint32_t timeoutMs, OrvaNotice* notice);
/* Notices still queued when the queue is destroyed are dropped; their blocks die with the session. */
ORVA_EXPORT void OrvaDestroyNoticeQueue(uintptr_t queue);
/* A message box of the library (TradeInitialize's reason for a refused log-in) has no window to
 * show in: it is written to standard error as one line "[caption] text\n" in UTF-8, which a host
 * that wants the reason catches there while TradeInitialize runs. */
#endif

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ORVATRADER_H */
