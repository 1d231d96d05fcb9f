/*
 * Turns each notice into a printed line, a table or a JSON object, and waits for the notices that
 * a request brings. Answer, Pump and ShowArrived take notices with NextNotice and hand them to
 * Show, which picks a branch by the code in wParam and reads lParam either as a small number or as
 * the address of a record. List records gather in g_table over several calls of Show until a
 * notice without a block ends the list. Orders are also kept by number in g_session.orders. Show
 * gives the block back to the library as its last step, so later code must work from copies.
 */
#include "notice_printer.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "terminal.h"
#include "text.h"

namespace console {

// Governs only how an order's change is marked; the market's notices and new fills are marked
// unasked whatever it holds.
OrderNews g_orderNews = OrderNews::Unasked;

namespace {

template <typename Record>
Record RecordOf(const unsigned char* block)
{
    // Copying with memcpy needs no particular alignment of the block and leaves a record that
    // outlives it. The block must hold at least sizeof(Record) bytes, since nothing here checks
    // its length, and Record must be a plain struct.
    Record record;
    std::memcpy(&record, block, sizeof record);
    return record;
}

// The name of an operation of the host's numbering, which both a notice and its failure form carry.
const char* OperationName(std::uint32_t k)
{
    switch (k) {
    case 3: return "log-in attempt";
    case 4: return "settlement info";
    case 5: return "settlement confirmation";
    case 7: return "cancel";
    case 8: return "contract list";
    case 9: return "logged in";
    case 0x0A: return "account";
    case 0x0B: return "position list";
    case 0x0C: return "trade list";
    case 0x0D: return "order list";
    case 0x0E: return "password change";
    case 0x0F: return "maximum order volume";
    case 0x10: return "single position";
    case 0x15: return "order";
    case 0x16: return "new fill";
    case 0x17: return "bank list";
    case 0x18: return "bank balance";
    case 0x19: return "bank transfers";
    case 0x1A: return "bank to futures transfer";
    case 0x1B: return "futures to bank transfer";
    case 0x1C: return "broker notice";
    case 0x1E: return "market";
    case 0x1F: return "quote";
    case 0x23: return "CFMMC";
    case 0x24: return "bank limit";
    default: return "unknown";
    }
}

// Order and trade records code the side as '0' and '1'. Position records use '2' and '3', so Show
// decodes those itself and this function would give "-" for them.
const char* Side(char direction) { return direction == '0' ? "buy" : direction == '1' ? "sell" : "-"; }
const char* OpenCloseName(char flag)
{
    return flag == '0' ? "open" : flag == '1' ? "close" : flag == '3' ? "closetoday" : "-";
}
// Names the state for the JSON output, and for the table only when the record brings no status
// text of its own.
std::string StateName(char state)
{
    switch (state) {
    case '0': return "filled";
    case '1': return "partly filled";
    case '3': return "reported";
    case '5': return "cancelled";
    case 'a': return "other";
    default: return "-";
    }
}

// The list being received, printed as one table at its end-of-list notice.
Table g_table;
// The notice code whose rows g_table holds, or 0 when no list is being received.
std::uint32_t g_tableCode = 0;

// Each heading list must match, in number and order, the cells that Show pushes for that code, and
// the right-alignment flags must match the headings. The default case serves both position
// notices. Replacing the whole table drops the rows of a list that never reached its end.
void StartTable(std::uint32_t code)
{
    g_tableCode = code;
    g_table = Table();
    switch (code) {
    case ORVA_NOTICE_CONTRACT:
        g_table.head = {"code", "exchange", "name", "lot", "tick"};
        g_table.right = {false, false, false, true, true};
        break;
    case ORVA_NOTICE_ORDER:
        g_table.head = {"order", "contract", "side", "mode", "qty", "price", "filled", "left", "state", "time"};
        g_table.right = {false, false, false, false, true, true, true, true, false, false};
        break;
    case ORVA_NOTICE_TRADE:
        g_table.head = {"trade", "order", "contract", "side", "mode", "qty", "price", "time"};
        g_table.right = {false, false, false, false, false, true, true, false};
        break;
    default:
        g_table.head = {"contract", "side", "qty", "average price"};
        g_table.right = {false, false, true, true};
    }
}

// The order of the cells is fixed twice over: by the headings in StartTable and by the indexes
// Show uses to write an order's change as a sentence. A state of '1' without status text becomes
// "1 partly filled"; a zero state byte is shown as "-" so that no NUL gets into the output.
std::vector<std::string> OrderCells(const OrvaOrderRecord& o)
{
    std::string state = o.state ? std::string(1, o.state) : "-";
    std::string text = Field(o.statusText);
    return {Field(o.orderNumber), Field(o.contractCode), Side(o.direction), OpenCloseName(o.openClose),
            std::to_string(o.quantity), Number(o.price), std::to_string(o.filled), std::to_string(o.remaining),
            state + " " + (text.empty() ? StateName(o.state) : text), Field(o.timeOfDay)};
}

// As with OrderCells, both the trade headings and the indexes in the new-fill line depend on this
// order.
std::vector<std::string> TradeCells(const OrvaTradeRecord& t)
{
    return {Field(t.tradeNumber), Field(t.orderNumber), Field(t.contractCode), Side(t.direction),
            OpenCloseName(t.openClose), std::to_string(t.quantity), Number(t.price), Field(t.timeOfDay)};
}

// Unlike the table, which merges them into one cell, this keeps the raw state, its name here and
// the library's status text apart, so a reader of the JSON can tell which is which.
Json& OrderJson(Json& j, const OrvaOrderRecord& o)
{
    return j.Text("order", Field(o.orderNumber)).Text("contract", Field(o.contractCode)).Text("side", Side(o.direction))
        .Text("mode", OpenCloseName(o.openClose)).Int("quantity", o.quantity).Real("price", o.price)
        .Int("filled", o.filled).Int("remaining", o.remaining).Text("state", o.state ? std::string(1, o.state) : "")
        .Text("state_name", StateName(o.state)).Text("status_text", Field(o.statusText)).Text("time", Field(o.timeOfDay));
}

Json& TradeJson(Json& j, const OrvaTradeRecord& t)
{
    return j.Text("trade", Field(t.tradeNumber)).Text("order", Field(t.orderNumber)).Text("contract", Field(t.contractCode))
        .Text("side", Side(t.direction)).Text("mode", OpenCloseName(t.openClose)).Int("quantity", t.quantity)
        .Real("price", t.price).Text("time", Field(t.timeOfDay));
}

// The statement file that the account record names (a Windows path relative to the current
// folder), its lines in UTF-8.
std::vector<std::string> StatementLines(std::string path, bool* readable)
{
#if !defined(_WIN32)
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    std::vector<std::string> lines;
    // Binary mode leaves line ends as they are on every system, so the CR is taken off by hand
    // below. A file that cannot be opened gives no lines and sets readable to false; an empty file
    // also gives no lines but stays readable.
    std::ifstream file(path, std::ios::binary);
    *readable = static_cast<bool>(file);
    std::string line;
    while (file && std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(ToUtf8(line));
    }
    return lines;
}

bool Unasked(std::uint32_t code)
{
    return code == ORVA_NOTICE_MARKET || code == ORVA_NOTICE_NEW_FILL ||
           (code == ORVA_NOTICE_ORDER_CHANGED && g_orderNews == OrderNews::Unasked);
}

}  // namespace

// Returns the notice code, so that Answer can tell whether this was the notice it waits for. The
// order of the branches matters: a list notice without a block is caught as the end of the list
// before the branches that read list records, so those are reached only with a block to read.
std::uint32_t Show(const RawNotice& n)
{
    const std::uint32_t code = static_cast<std::uint32_t>(n.wParam);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(n.lParam);
    // An lParam up to 0xFFFF is taken as a plain number, such as 0 at the end of a list; anything
    // larger is taken as the address of a block, which must then be freed below.
    const bool isBlock = n.lParam > 0xFFFF;
    const bool unasked = Unasked(code);
    const std::uint32_t op = ORVA_NOTICE_OPERATION_OF(code);
    Json j;
    j.Text("type", "notice").Text("code", Hex(code)).Text("name", OperationName(op)).Bool("unasked", unasked);
    std::string prefix = std::string(unasked ? "(unasked) " : "") + "notice " + Hex(code) + " " + OperationName(op);
    auto say = [&](const std::string& rest) {
        Text(prefix + rest);
    };

    if (ORVA_NOTICE_IS_LOGIN_ATTEMPT(code)) {
        j.Int("server_index", ORVA_NOTICE_SERVER_OF(code));
        say(": trying server index " + std::to_string(ORVA_NOTICE_SERVER_OF(code)));
    } else if (ORVA_NOTICE_IS_FAILURE(code)) {
        j.Bool("failure", true);
        // A failed cancel has a record of its own, naming the order; the other failures are read
        // as plain text filling the result block.
        if (code == ORVA_NOTICE_CANCEL_FAILED && isBlock) {
            const OrvaCancelFailureRecord f = RecordOf<OrvaCancelFailureRecord>(b);
            std::string number = Field(reinterpret_cast<const char*>(f.orderNumber), sizeof f.orderNumber);
            j.Text("order", number).Text("text", Field(f.message));
            say(" failed: order " + number + ": " + Field(f.message));
        } else if (isBlock) {
            std::string text = Field(reinterpret_cast<const char*>(b), ORVA_RESULT_BLOCK_SIZE);
            j.Text("text", text);
            say(" failed: " + text);
        } else {
            say(" failed (no text)");
        }
    } else if ((code == ORVA_NOTICE_CONTRACT || code == ORVA_NOTICE_POSITION || code == ORVA_NOTICE_TRADE ||
                code == ORVA_NOTICE_ORDER || code == ORVA_NOTICE_SINGLE_POSITION) && !isBlock) {
        // An empty list sends only its end, so no table was started for it and the count must be 0
        // rather than the size of some other list's table. After three order records the end
        // prints "3 records:" and the table; with none it prints "0 records".
        std::size_t count = g_tableCode == code ? g_table.rows.size() : 0;
        j.Bool("end", true).Int("records", static_cast<long long>(count));
        // In JSON mode each record has already gone out as an object of its own, so only the end
        // and the count are reported.
        if (!g_output.json) {
            Text(prefix + ": " + std::to_string(count) + " record" + (count == 1 ? "" : "s") + (count ? ":" : ""));
            if (count) g_table.Print();
        }
        // Without this reset the next list of the same code would be added to the rows just
        // printed.
        g_tableCode = 0;
    } else if (code == ORVA_NOTICE_CONTRACT) {
        const OrvaContractRecord c = RecordOf<OrvaContractRecord>(b);
        j.Text("contract", Field(c.contractCode)).Text("exchange", Field(c.exchangeCode)).Text("contract_name", Field(c.contractName))
            .Int("lot_size", c.lotSize).Real("tick_size", c.tickSize);
        // The first record of a list starts its table; later records find the code already set and
        // only add rows.
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back({Field(c.contractCode), Field(c.exchangeCode), Field(c.contractName), std::to_string(c.lotSize),
                                Number(c.tickSize, "%.4g")});
    } else if (code == ORVA_NOTICE_ORDER) {
        const OrvaOrderRecord o = RecordOf<OrvaOrderRecord>(b);
        // Keeps the record's raw bytes under the order number, replacing an earlier state of the
        // same order. It has to be a copy, because the block is freed at the end of this function.
        g_session.orders[Field(o.orderNumber)].assign(b, b + sizeof o);
        OrderJson(j, o);
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back(OrderCells(o));
    } else if (code == ORVA_NOTICE_TRADE) {
        const OrvaTradeRecord t = RecordOf<OrvaTradeRecord>(b);
        TradeJson(j, t);
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back(TradeCells(t));
    } else if (code == ORVA_NOTICE_POSITION || code == ORVA_NOTICE_SINGLE_POSITION) {
        const OrvaPositionRecord p = RecordOf<OrvaPositionRecord>(b);
        const char* side = p.side == '2' ? "buy" : p.side == '3' ? "sell" : "-";
        j.Text("contract", Field(p.contractCode)).Text("side", side).Int("quantity", p.quantity).Real("average_price", p.averagePrice);
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back({Field(p.contractCode), side, std::to_string(p.quantity), Number(p.averagePrice)});
    } else if (code == ORVA_NOTICE_LOGIN) {
        // The flags are read only when there is a block; a log-in notice without one counts as no
        // demand for a new password.
        const bool newPassword = isBlock && RecordOf<OrvaLoginFlags>(b).passwordChange == '1';
        j.Bool("password_change_demanded", newPassword);
        say(newPassword ? ": the server asks for a new password" : "");
    } else if (code == ORVA_NOTICE_ACCOUNT) {
        OrvaAccountView account;
        if (isBlock && OrvaReadAccountRecord(b, ORVA_RESULT_BLOCK_SIZE, &account)) {
            const std::string path = ToUtf8(std::string(account.statementPath, account.pathLength));
            bool readable = false;
            // The file is opened by the path's bytes as the library gave them; the UTF-8 form is
            // only for showing.
            std::vector<std::string> lines = StatementLines(std::string(account.statementPath, account.pathLength), &readable);
            j.Real("available_funds", account.availableFunds).Text("statement_path", path);
            std::string all;
            for (const auto& l : lines) all += l + "\n";
            // A null statement means the file could not be read, while an empty string means it
            // was read and held no text.
            j.Raw("statement", readable ? orvatool::JsonString(all) : "null");
            say(": available funds " + Number(account.availableFunds) + ", statement " + path);
            if (!g_output.json) {
                if (!readable) Text("  (the statement file cannot be read)");
                for (const auto& l : lines) Text("  | " + l);
            }
        } else {
            j.Raw("available_funds", "null");
            say(isBlock ? ": (the block holds no readable account record)" : ": (no block: the record could not be made)");
        }
    } else if (code == ORVA_NOTICE_PASSWORD_CHANGED) {
        say(": done");
    } else if (code == ORVA_NOTICE_ORDER_CHANGED) {
        if (isBlock) {
            const OrvaOrderRecord o = RecordOf<OrvaOrderRecord>(b);
            // Brings the kept order up to date, so that it holds the newest state and not the one
            // from the last list.
            g_session.orders[Field(o.orderNumber)].assign(b, b + sizeof o);
            OrderJson(j, o);
            const std::vector<std::string> c = OrderCells(o);
            say(": " + c[0] + " " + c[1] + " " + c[2] + " " + c[3] + ", " + c[4] + " @ " + c[5] + ", filled " + c[6] +
                ", left " + c[7] + ", state " + c[8] + ", time " + c[9]);
        } else {
            say(": (no block)");
        }
    } else if (code == ORVA_NOTICE_NEW_FILL) {
        const OrvaTradeRecord t = RecordOf<OrvaTradeRecord>(b);
        TradeJson(j, t);
        const std::vector<std::string> c = TradeCells(t);
        say(": trade " + c[0] + " of order " + c[1] + ", " + c[2] + " " + c[3] + " " + c[4] + ", " + c[5] + " @ " + c[6] +
            ", time " + c[7]);
    } else if (code == ORVA_NOTICE_MARKET) {
        // Here lParam is the message itself, a number and not an address.
        const char* what = n.lParam == ORVA_MARKET_OPENED ? "opened" : n.lParam == ORVA_MARKET_CLOSED ? "closed" : "unknown";
        j.Text("market", what).Int("lparam", static_cast<long long>(n.lParam));
        say(std::string(": ") + what + " (" + std::to_string(n.lParam) + ")");
    } else if (code == ORVA_NOTICE_BANK_LIMIT) {
        say("");
    } else {
        j.Int("lparam", static_cast<long long>(n.lParam));
        say(": lParam " + std::to_string(n.lParam));
    }
    if (g_output.json) PrintJson(j);
    // Every branch above is done with the block by now. Callers may still compare n.lParam as a
    // number but must not read through it.
    if (isBlock) g_session.lib.TraderDllFree(reinterpret_cast<void*>(n.lParam));
    return code;
}

// The library frees its request slot just before it posts a request's last notice, so the console
// first waits for the slot by handing it a quote query, which needs no server work and gives the
// slot back at once. After that the last notice is either on its way or will never come: a
// request that the library hands back without a word is then said to be so, instead of being
// waited for.
//
// Ctrl-C stops the waiting: what the request still posts is shown before the next command.
bool Answer(std::uint32_t endCode, bool endIsBare, std::uint32_t otherEnd, std::uint32_t* last)
{
    g_session.lib.QueryQuote("", "", 1);
    // The count is compared with its value at the start, so presses counted earlier do not stop
    // this wait.
    const int interrupts = Interrupts();
    RawNotice n;
    // The limit is 1000 ms of silence, not of total time: every notice sets quiet back to 0, so a
    // long list may take as long as it needs. Waiting in steps of 100 ms lets a Ctrl-C be noticed
    // between them.
    for (std::uint32_t quiet = 0; quiet < 1000;) {
        if (Interrupts() != interrupts) {
            Text("(stopped by Ctrl-C; what the library still posts for it comes before the next command)");
            return false;
        }
        if (!NextNotice(100, &n)) {
            quiet += 100;
            continue;
        }
        quiet = 0;
        std::uint32_t code = Show(n);
        // Set for each notice shown, so after a false return the caller can tell a failure from
        // the other end. It stays untouched if no notice came.
        if (last) *last = code;
        // An otherEnd of 0 means that there is no second code to end on.
        if (code == ORVA_NOTICE_FAILURE(endCode) || (otherEnd != 0 && code == otherEnd)) return false;
        // The records of a list carry the same code as its end, so for a list endIsBare must be
        // true; otherwise the first record would pass for the end.
        if (code == endCode && (!endIsBare || n.lParam == 0)) return true;
    }
    Text("(no answer: the library handed the request back without a notice)");
    return false;
}

// Returns how many notices were shown. Only slices that pass without a notice count towards forMs,
// so a busy stretch lengthens the stay. The stopped flag is written only on Ctrl-C, so the caller
// must set it to false beforehand.
int Pump(std::uint32_t forMs, bool* stopped)
{
    const int interrupts = Interrupts();
    RawNotice n;
    int shown = 0;
    std::uint32_t waited = 0;
    while (waited < forMs) {
        if (Interrupts() != interrupts) {
            Text("(stopped by Ctrl-C)");
            if (stopped) *stopped = true;
            break;
        }
        // The last slice is cut to what remains: 250 ms is waited as 100, 100 and 50.
        std::uint32_t slice = forMs - waited < 100 ? forMs - waited : 100;
        while (NextNotice(slice, &n)) {
            Show(n);
            ++shown;
        }
        waited += slice;
    }
    return shown;
}

void ShowArrived()
{
    for (RawNotice n; NextNotice(0, &n);) Show(n);
}

}  // namespace console
