/* The public header as a C host sees it: it compiles as C (the build compiles this file as C99 and
 * as C11, with every warning an error), its layouts have the host's offsets, its notice macros tell
 * the codes apart, its account reader finds the unaligned numbers, and its declarations reach the
 * real library: linked directly on Linux, loaded by name on Windows as a host does. */
#include "orvatrader.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

static int passed;
static int failed;

static void Check(int ok, const char* what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

struct Offset {
    const char* field;
    size_t actual;
    size_t expected;
};

static void CheckLayouts(void)
{
    const struct Offset offsets[] = {
        {"login flags: password change", offsetof(OrvaLoginFlags, passwordChange), 2},
        {"contract: tick size", offsetof(OrvaContractRecord, tickSize), 40},
        {"contract: tradable", offsetof(OrvaContractRecord, tradable), 48},
        {"order: order number", offsetof(OrvaOrderRecord, orderNumber), 88},
        {"order: state", offsetof(OrvaOrderRecord, state), 126},
        {"order: price", offsetof(OrvaOrderRecord, price), 128},
        {"order: remaining", offsetof(OrvaOrderRecord, remaining), 144},
        {"order: WD_T", offsetof(OrvaOrderRecord, wdt), 165},
        {"cancel failure: message", offsetof(OrvaCancelFailureRecord, message), 13},
        {"position: quantity", offsetof(OrvaPositionRecord, quantity), 12},
        {"position: second price", offsetof(OrvaPositionRecord, averagePriceAgain), 24},
        {"trade: open/close", offsetof(OrvaTradeRecord, openClose), 64},
        {"trade: price", offsetof(OrvaTradeRecord, price), 72},
        {"trade: time of day", offsetof(OrvaTradeRecord, timeOfDay), 84},
        {"size of login flags", sizeof(OrvaLoginFlags), 32},
        {"size of contract", sizeof(OrvaContractRecord), 56},
        {"size of order", sizeof(OrvaOrderRecord), 200},
        {"size of cancel failure", sizeof(OrvaCancelFailureRecord), 269},
        {"size of position", sizeof(OrvaPositionRecord), 40},
        {"size of trade", sizeof(OrvaTradeRecord), 96},
    };
    size_t i;
    for (i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
        char what[96];
        snprintf(what, sizeof what, "%s at %u, not %u", offsets[i].field, (unsigned)offsets[i].expected,
                 (unsigned)offsets[i].actual);
        Check(offsets[i].actual == offsets[i].expected, what);
    }
}

static void CheckNoticeCodes(void)
{
    const uint32_t fifthServer = ORVA_NOTICE_LOGIN_ATTEMPT_FOR(4);
    Check(ORVA_NOTICE_FAILURE(0x0D) == ORVA_NOTICE_ORDER_FAILED, "the order list's failure is 0x4000D");
    Check(ORVA_NOTICE_FAILURE(7) == 0x40007u, "the cancel failure is 0x40007");
    Check(ORVA_NOTICE_IS_FAILURE(ORVA_NOTICE_BROKER_NOTICE), "the broker notice is a failure form");
    Check(!ORVA_NOTICE_IS_FAILURE(ORVA_NOTICE_BANK_LIMIT), "the bank limit (0x24) is no failure");
    Check(ORVA_NOTICE_OPERATION_OF(ORVA_NOTICE_CONTRACT_FAILED) == ORVA_NOTICE_CONTRACT,
          "a failure carries its operation's number");
    /* Server 4 and later set bit 18 with their number: still a log-in attempt, not a failure. */
    Check(fifthServer == 0x40003u, "the attempt on server 4 is 0x40003");
    Check(ORVA_NOTICE_IS_LOGIN_ATTEMPT(fifthServer) && !ORVA_NOTICE_IS_FAILURE(fifthServer),
          "the attempt on server 4 is a log-in attempt");
    Check(ORVA_NOTICE_SERVER_OF(fifthServer) == 4, "the attempt names server 4");
    Check(ORVA_EXPORT_COUNT == 38, "the export table has 38 rows");
}

static void CheckAccountReader(void)
{
    unsigned char block[ORVA_RESULT_BLOCK_SIZE];
    const char path[] = ".\\10086Account.txt";
    const double funds = 12345.67;
    OrvaAccountView view;

    /* The numbers follow the path's zero at offset 18 and 26, aligned to nothing. */
    memset(block, 0xAB, sizeof block);
    memcpy(block, path, sizeof path);
    memcpy(block + sizeof path, &funds, sizeof funds);
    memcpy(block + sizeof path + 8, &funds, sizeof funds);
    Check(OrvaReadAccountRecord(block, sizeof block, &view) == 1, "an account block reads");
    Check(view.pathLength == sizeof path - 1 && strcmp(view.statementPath, path) == 0, "the statement path");
    Check(view.availableFunds == funds && view.availableFundsAgain == funds, "both numbers behind the path");

    /* The longest path that still leaves room for both numbers, and one byte longer. */
    memset(block, 'p', sizeof block);
    block[ORVA_RESULT_BLOCK_SIZE - 17] = '\0';
    Check(OrvaReadAccountRecord(block, sizeof block, &view) == 1 && view.pathLength == ORVA_RESULT_BLOCK_SIZE - 17,
          "a path of 559 bytes fits");
    block[ORVA_RESULT_BLOCK_SIZE - 17] = 'p';
    block[ORVA_RESULT_BLOCK_SIZE - 16] = '\0';
    Check(OrvaReadAccountRecord(block, sizeof block, &view) == 0, "a path of 560 bytes leaves no room");
    Check(OrvaReadAccountRecord(NULL, sizeof block, &view) == 0, "no block");
    Check(OrvaReadAccountRecord(block, 16, &view) == 0, "a block too small for the numbers");
}

#if defined(_WIN32)
static void CheckLibrary(const char* dllPath)
{
    HMODULE dll = LoadLibraryA(dllPath);
    OrvaFn_GetTraderDllVersion version;
    OrvaFn_GetShortNameOfTradeSystem shortName;
    char name[ORVA_SHORT_NAME_BYTES] = {0};
    Check(dll != NULL, "the DLL loads");
    if (dll == NULL) return;
    /* A host casts GetProcAddress's result to the export's pointer type (through the generic
     * function type, which every compiler lets stand for any other). */
    version = (OrvaFn_GetTraderDllVersion)(void (*)(void))GetProcAddress(dll, "GetTraderDllVersion");
    shortName = (OrvaFn_GetShortNameOfTradeSystem)(void (*)(void))GetProcAddress(dll, "GetShortNameOfTradeSystem");
    Check(version != NULL && version() == ORVA_INTERFACE_VERSION, "the interface version through a pointer");
    Check(shortName != NULL && shortName(name) == 1 && strcmp(name, "VELD") == 0, "the short name through a pointer");
    FreeLibrary(dll);
}
#else
static void CheckLibrary(const char* unused)
{
    char name[ORVA_SHORT_NAME_BYTES] = {0};
    uintptr_t queue = OrvaCreateNoticeQueue();
    OrvaNotice notice;
    (void)unused;
    Check(GetTraderDllVersion() == ORVA_INTERFACE_VERSION, "the interface version");
    Check(GetShortNameOfTradeSystem(name) == 1 && strcmp(name, "VELD") == 0, "the short name");
    Check(queue != 0, "a notice queue");
    Check(OrvaNextNotice(queue, 0, &notice) == 0, "an empty queue times out");
    OrvaDestroyNoticeQueue(queue);
}
#endif

int main(int argc, char** argv)
{
    CheckLayouts();
    CheckNoticeCodes();
    CheckAccountReader();
    CheckLibrary(argc > 1 ? argv[1] : "OrvaTrader.dll");
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
