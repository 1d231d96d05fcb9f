// The contract list: one ContractRecord per open contract, the ExchangeTable built on the way, and
// the customer id that every order carries, taken from the firm information. The table is built
// aside and takes the session's place only once the list has arrived: a list that failed leaves the
// table as it was, so that orders keep their customer id.
#include <cstring>
#include <string>

#include "handlers/handlers.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/contract_record.h"
#include "session/exchange_table.h"
#include "session/host_notice.h"
#include "session/session_state.h"

namespace orva {

namespace {

constexpr std::size_t kScratchBytes = 256;
constexpr std::size_t kTableRows = sizeof(ExchangeTable::rows) / sizeof(ExchangeRow);

// Enters the code in the first free row unless a row already holds it; the form met first is kept.
// An empty code never takes a row, since a free row already "holds" it.
void RegisterExchange(ExchangeTable& table, const char* code)
{
    for (std::size_t i = 0; i < kTableRows; ++i) {
        ExchangeRow& row = table.rows[i];
        if (SameTextIgnoringCase(row.code, code)) return;
        if (row.code[0] == '\0') {
            CopyServerText(row.code, sizeof row.code, code);
            return;
        }
    }
}

// Posts the open contracts and registers their exchanges. False when a contract could not be
// posted (no block to be had): the host then has not been given the whole list.
bool ReportContracts(const ServerReply& reply, ExchangeTable& table)
{
    bool whole = true;
    NoticeBatch batch;
    // The contracts of an exchange come one after another: a code just like the last one is
    // already in the table (or found no room there), and needs no look-up.
    char lastCode[sizeof(ContractRecord::exchangeCode)] = {};
    bool registered = false;
    ForEachRecord(reply, [&](const RecordView& contract) {
        char scratch[kScratchBytes];
        ContractRecord record;
        std::memset(&record, 0, sizeof record);
        contract.Extract("<MA_I>", 0, record.exchangeCode, sizeof record.exchangeCode);
        contract.Extract("<CO_I>", 0, record.contractCode, sizeof record.contractCode);
        contract.Extract("<CO_N>", 0, record.contractName, sizeof record.contractName);
        record.lotSize = contract.Extract("<CT_S>", 0, scratch, sizeof scratch)
                             ? static_cast<std::int32_t>(ReadInteger(scratch))
                             : 1;
        record.tickSize = contract.Extract("<SPREAD>", 0, scratch, sizeof scratch) ? ReadDecimal(scratch) : 1.0;
        // A contract without any status behind it is not known to be tradable.
        if (!contract.Extract("<STA>", 0, scratch, sizeof scratch)) return;
        if (scratch[0] != '0' && scratch[0] != '1') return;
        record.tradable = 1;
        if (!PostRecordNotice(ORVA_NOTICE_CONTRACT, &record, sizeof record)) whole = false;
        if (registered && std::memcmp(lastCode, record.exchangeCode, sizeof lastCode) == 0) return;
        RegisterExchange(table, record.exchangeCode);
        std::memcpy(lastCode, record.exchangeCode, sizeof lastCode);
        registered = true;
    });
    return whole;
}

// Row 0 receives the user id followed by the first CD value of the firm's CDS list.
void SetCustomerId(const ServerReply& reply, const char* userId, ExchangeTable& table)
{
    const char* list = FindTag(reply.c_str(), "<CDS>");
    if (list == nullptr) return;
    ExchangeRow& row = table.rows[0];
    char value[kScratchBytes];
    for (const char* item = FindTag(list + 5, "<CD>"); item != nullptr; item = FindTag(item + 4, "<CD>")) {
        if (row.customerId[0] != '\0') break;
        value[0] = '\0';
        ExtractValue(item + 4, '<', value, sizeof value);
        // The id is cut to its field when the two together are longer.
        std::string id(userId);
        id += value;
        CopyServerText(row.customerId, sizeof row.customerId, id.c_str());
    }
}

// The new table takes the session's place; a worker that log-out gave up on must not write into
// the next session's table.
void InstallTable(const ExchangeTable& table)
{
    if (ThreadServesCurrentSession()) std::memcpy(&Session().exchanges, &table, sizeof table);
}

}  // namespace

Outcome RunContractQuery(const ServerCall& call)
{
    SessionState& s = Session();
    ServerLockGuard lock;

    ServerReply contracts = SendQueryCommodity(call);
    Verdict verdict = JudgeReply(contracts);
    if (verdict.failed) return Outcome::Failure(ORVA_NOTICE_CONTRACT_FAILED, verdict.text, std::move(lock));
    ExchangeTable table;
    std::memset(&table, 0, sizeof table);
    const bool whole = ReportContracts(contracts, table);

    // The contracts are already with the host when the firm information fails: their exchanges
    // are registered, the end of the list is not announced, and the customer id stays the one
    // that the last firm information gave, since orders sent without it would go astray.
    ServerReply firm = SendFirmInfo(call);
    verdict = JudgeReply(firm);
    if (verdict.failed) {
        CopyServerText(table.rows[0].customerId, sizeof table.rows[0].customerId, s.exchanges.rows[0].customerId);
        InstallTable(table);
        return Outcome::Failure(ORVA_NOTICE_CONTRACT_FAILED, verdict.text, std::move(lock));
    }
    SetCustomerId(firm, call.userId, table);
    InstallTable(table);
    // A list that is not whole ends with its failure notice, so that the host cannot take it for the
    // whole list; it carries no block, since none could be had for a contract either.
    if (!whole) return Outcome::EndOfList(ORVA_NOTICE_CONTRACT_FAILED, std::move(lock));
    return Outcome::EndOfList(ORVA_NOTICE_CONTRACT, std::move(lock));
}

}  // namespace orva
