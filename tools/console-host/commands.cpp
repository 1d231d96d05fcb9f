// The commands' handlers and the parser that finds them in the table of commands.h.
//
//   1. the table made into rows, the help text
//   2. the handlers, in the table's order
//   3. the parser
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "library_loader.h"
#include "notice_printer.h"
#include "text.h"

namespace console {

// Set after a failed log-in. Run still returns true for that line, so whoever feeds it a script
// has to test this flag too.
bool g_stopScript = false;
// While true, Run prints each known command, its secrets masked, ahead of the command's output.
bool g_echo = true;

namespace {

// ------------------------------------------------------------------------------------------------
// 1. The table

enum When { kAnyTime, kInSession };

// The command as it stands on the line.
struct Call {
    // One row can serve several names, so handlers such as RunList and RunPlace branch on this.
    std::string cmd;                 // the name typed
    std::vector<std::string> w;      // every word, the name first
    std::size_t args;                // the words after the name
    // Belongs to Run's caller and must not be null, since Bad writes through it.
    LineError* error;
    bool quit = false;

    // A line whose arguments do not parse.
    void Bad(const std::string& m) const
    {
        error->message = cmd + ": " + m;
        error->status = kUsage;
    }
};

// One row of the table. Names are separated by '|'; bit i of secrets marks word i of the line as
// one to mask, with the command's name as word 0. MakeTable works out least and most from
// arguments, so they cannot drift from the usage text.
struct Command {
    const char* names;
    const char* arguments;
    When when;
    unsigned secrets;
    const char* help;
    void (*run)(Call&);
    std::size_t least, most;
};

// The handlers are declared from the same list that fills the table, because the rows take their
// addresses before the definitions appear. A new entry in the list therefore needs a handler of
// that name below.
#define CONSOLE_DECLARE_HANDLER(handler, names, arguments, when, secrets, help) void handler(Call&);
CONSOLE_COMMANDS(CONSOLE_DECLARE_HANDLER)
#undef CONSOLE_DECLARE_HANDLER

std::vector<Command> MakeTable()
{
    std::vector<Command> table = {
#define CONSOLE_ROW(handler, names, arguments, when, secrets, help) {names, arguments, when, secrets, help, handler, 0, 0},
        CONSOLE_COMMANDS(CONSOLE_ROW)
#undef CONSOLE_ROW
    };
    for (Command& c : table)
        for (const std::string& word : Words(c.arguments)) {
            ++c.most;
            // Every word raises most, and a word that does not begin with '[' raises least as
            // well: "A B [C]" gives 2 and 3. An optional argument must therefore be written as a
            // single word.
            if (word[0] != '[') ++c.least;
        }
    return table;
}

const std::vector<Command>& Commands()
{
    // Built on first use and not changed afterwards, so the pointers Find returns stay valid until
    // the program ends.
    static const std::vector<Command> table = MakeTable();
    return table;
}

bool HasName(const Command& c, const std::string& name)
{
    const std::string names = c.names;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = names.find('|', start);
        // Compares a whole piece between bars, not a prefix: in "buy|sell" the name "sell" matches
        // the second piece, while "sel" matches neither. The last piece has no bar after it and
        // runs to the end of the string.
        if (names.compare(start, bar == std::string::npos ? std::string::npos : bar - start, name) == 0) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

const Command* Find(const std::string& name)
{
    // The first row that has the name wins, so a name repeated in a later row would not be
    // reached.
    for (const Command& c : Commands())
        if (HasName(c, name)) return &c;
    return nullptr;
}

// ------------------------------------------------------------------------------------------------
// 2. The handlers

Library& Lib() { return g_session.lib; }

void RunServers(Call& c)
{
    int count = Lib().GetServerCount();
    Table t;
    t.head = {"index", "name"};
    t.right = {true, false};
    orvatool::JsonArray list;
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        // The library is told one byte less than the buffer holds, so the zero at the end stays.
        Lib().GetTradeServerName(i, name, sizeof name - 1);
        t.rows.push_back({std::to_string(i), ToUtf8(name)});
        list.Text(ToUtf8(name));
    }
    Text("servers in ..\\CFG\\Consign.ini: " + std::to_string(count));
    if (count) t.Print();
    Result(c.cmd, true, Json().Array("servers", list));
}

const char* LoginMeaning(int r)
{
    switch (r) {
    case ORVA_LOGIN_DONE: return "logged in";
    case ORVA_LOGIN_REFUSED: return "log-in refused: the server refused the user or the password, or every server of the group failed";
    case ORVA_LOGIN_NOT_ATTEMPTED: return "log-in not attempted: the user id or password is empty, or the chosen server has no address in Consign.ini";
    case ORVA_LOGIN_NO_RESOURCES: return "log-in could not be completed: no memory for the result blocks, or a thread did not start";
    default: return "an unknown result";
    }
}

void RunLogin(Call& c)
{
    const auto& w = c.w;
    std::string user, password;
    long long index = 0;
    // The limits leave room for the terminator in the library's fields. All three arguments are
    // checked before the old session is ended, so a mistyped line leaves that session running.
    if (!LibraryText(w[1], ORVA_USER_ID_BYTES - 1, &user)) return c.Bad("a user id has 1 to 15 characters");
    if (!LibraryText(w[2], ORVA_PASSWORD_BYTES - 1, &password)) return c.Bad("a password has 1 to 40 characters");
    // Without a third argument the index stays 0, the first server.
    if (c.args == 3 && !ParseInt(w[3], 0, 65535, &index))
        return c.Bad("the server index \"" + w[3] + "\" is not a number from 0");
    if (g_session.loggedIn) {
        // The library expects the host to end a session before it starts the next one.
        Lib().TradeFinalize();
        g_session.loggedIn = false;
    }
    // The box is shared by all log-ins, so it is emptied first; otherwise a message from an
    // earlier attempt could be printed as this one's.
    LibraryMessage& box = CaughtMessage();
    box = LibraryMessage();
    StartCatchingMessages();
    int r = Lib().TradeInitialize(g_session.window, kNoticeMessage, static_cast<int>(index), user.c_str(),
                                  password.c_str(), 0, g_session.profile.c_str());
    StopCatchingMessages();
    // Lets the notices of the log-in come out before its result is printed.
    Pump(200);
    // Run tests this flag for commands that need a session, so it has to follow the library's
    // result exactly.
    g_session.loggedIn = r == ORVA_LOGIN_DONE;
    std::string status = r == 0 ? "0" : Hex(static_cast<std::uint32_t>(r));
    Text("TradeInitialize: " + status + " (" + LoginMeaning(r) + ")");
    Json extra;
    extra.Int("status", r).Text("meaning", LoginMeaning(r));
    if (!box.text.empty()) {
        Text("  the library's message \"" + box.caption + "\": " + box.text);
        extra.Text("message", box.text).Text("message_caption", box.caption);
    }
    if (!g_session.loggedIn) {
        PrintResult(c.cmd, false, extra);
        Fail(kNoSession);
        // Nothing after a failed log-in can work, so a script ends here.
        g_stopScript = true;
        return;
    }
    Result(c.cmd, true, extra);
}

void RunLogout(Call& c)
{
    Lib().TradeFinalize();
    g_session.loggedIn = false;
    Text("logged out");
    Result(c.cmd, true);
}

// Serves the four list commands. Each sends its own query and names the notice code that Answer is
// to look for.
void RunList(Call& c)
{
    std::uint32_t end;
    if (c.cmd == "contracts") {
        Lib().QueryContract();
        end = ORVA_NOTICE_CONTRACT;
    } else if (c.cmd == "orders") {
        Lib().QueryOrder(1);
        end = ORVA_NOTICE_ORDER;
    } else if (c.cmd == "trades") {
        Lib().QueryTrade(0, 0, 1);
        end = ORVA_NOTICE_TRADE;
    } else {
        // Reached by every name not tested above, so a name added to this row without a branch of
        // its own would query the positions.
        Lib().QueryInvestorPosition(1);
        end = ORVA_NOTICE_POSITION;
    }
    Result(c.cmd, Answer(end, true));
}

void RunPosition(Call& c)
{
    std::string code;
    if (!LibraryText(c.w[1], 7, &code)) return c.Bad("a contract code has 1 to 7 characters");
    if (c.w[2] != "buy" && c.w[2] != "sell") return c.Bad("the side \"" + c.w[2] + "\" is neither buy nor sell");
    // The side is a character here, '2' for buy and '3' for sell; RunPlace passes the number 1 for
    // buy and 0 for sell. The two codes must not be swapped.
    Lib().QuerySinglePosition(code.c_str(), c.w[2] == "sell" ? '3' : '2', 0, 1);
    Result(c.cmd, Answer(ORVA_NOTICE_SINGLE_POSITION, true));
}

void RunAccount(Call& c)
{
    Lib().QueryTradingAccount("", 1);
    Result(c.cmd, Answer(ORVA_NOTICE_ACCOUNT, false));
}

void RunPlace(Call& c)
{
    const auto& w = c.w;
    std::string code, exchange;
    double price = 0;
    long long volume = 0;
    if (!LibraryText(w[1], 7, &code)) return c.Bad("a contract code has 1 to 7 characters");
    if (!LibraryText(w[2], ORVA_EXCHANGE_CODE_BYTES - 1, &exchange)) return c.Bad("an exchange code has 1 to 7 characters");
    if (!ParseReal(w[3], &price) || price <= 0)
        return c.Bad("the price \"" + w[3] + "\" is not a number above 0 (write it like 4000 or 4000.5)");
    // The upper bound is the largest signed 32-bit number, so the cast to 32 bits below loses
    // nothing.
    if (!ParseInt(w[4], 1, 0x7FFFFFFF, &volume))
        return c.Bad("the quantity \"" + w[4] + "\" is not a whole number of lots from 1");
    std::string mode = c.args == 5 ? w[5] : "open";
    if (mode != "open" && mode != "close" && mode != "closetoday")
        return c.Bad("the mode \"" + mode + "\" is none of open, close, closetoday");
    // An order that opens a position is 0, one that closes is 1, and one that closes today's is 2;
    // with no mode given it opens.
    unsigned oc = mode == "close" ? 1 : mode == "closetoday" ? 2 : 0;
    char number[ORVA_ORDER_NUMBER_BYTES] = {}, message[ORVA_ORDER_MESSAGE_BYTES] = {};
    // Stays set through the call and the pumping after it, so that order notices arriving
    // meanwhile are shown as the result of this command. All three outcomes below reach the line
    // that resets it; a return added between the two would leave it set.
    g_orderNews = OrderNews::Placed;
    int r = Lib().OrderInsert(code.c_str(), exchange.c_str(), price, static_cast<std::uint32_t>(volume),
                              c.cmd == "buy" ? 1 : 0, oc, 0, number, message);
    // The library fills both buffers, so their last bytes are set to zero before either is read as
    // a string.
    number[sizeof number - 1] = '\0';
    message[sizeof message - 1] = '\0';
    Json extra;
    extra.Int("status", r);
    // Success needs a result of 0 and a number that is neither empty nor "0". If just the number
    // is missing, the order still counts as accepted, but lastOrder keeps its old value and
    // 'cancel last' would mean the earlier order.
    if (r == 0 && number[0] != '\0' && std::strcmp(number, "0") != 0) {
        g_session.lastOrder = number;
        Text(std::string("OrderInsert: accepted, order number ") + number);
        // The order's record follows the result: the library posts it once it has answered.
        Pump(300);
        Result(c.cmd, true, extra.Text("order", number));
    } else if (r == 0) {
        Text("OrderInsert: accepted, but the library could not tell its number");
        Pump(300);
        Result(c.cmd, true, extra);
    } else {
        std::string reason = ToUtf8(message);
        Text("OrderInsert: refused, server result " + std::to_string(r) + ": " + reason);
        Result(c.cmd, false, extra.Text("text", reason));
    }
    g_orderNews = OrderNews::Unasked;
}

void RunCancel(Call& c)
{
    // Stays empty for "last" when no order number has been stored yet; the refusal below then
    // quotes the word typed instead.
    std::string number = c.w[1] == "last" ? g_session.lastOrder : c.w[1];
    // The library needs the order's whole record to cancel it, not just the number, so an order
    // can be cancelled once its record is in this map.
    auto it = g_session.orders.find(number);
    if (number.empty() || it == g_session.orders.end()) {
        Refuse(c.cmd, "cancel: order \"" + (number.empty() ? c.w[1] : number) +
                          "\" is not known here: list the orders first, or place one");
        return;
    }
    g_orderNews = OrderNews::Cancelled;
    Lib().OrderAction(it->second.data(), 0);
    std::uint32_t last = 0;
    // Either notice can settle the cancel: a changed order is the success, and a failed cancel the
    // failure.
    bool ok = Answer(ORVA_NOTICE_ORDER_CHANGED, false, ORVA_NOTICE_CANCEL_FAILED, &last);
    g_orderNews = OrderNews::Unasked;
    Result(c.cmd, ok, Json().Text("order", number));
}

void RunPassword(Call& c)
{
    std::string oldPassword, newPassword;
    if (!LibraryText(c.w[1], ORVA_PASSWORD_BYTES - 1, &oldPassword)) return c.Bad("a password has 1 to 40 characters");
    if (!LibraryText(c.w[2], ORVA_PASSWORD_BYTES - 1, &newPassword)) return c.Bad("a password has 1 to 40 characters");
    // The old password goes first. Both have been checked for length by now, so a bad new one
    // sends nothing.
    Lib().ChangePassword(0, oldPassword.c_str(), newPassword.c_str());
    Result(c.cmd, Answer(ORVA_NOTICE_PASSWORD_CHANGED, false));
}

void RunWait(Call& c)
{
    double seconds = 0;
    if (!ParseReal(c.w[1], &seconds) || seconds < 0 || seconds > 3600)
        return c.Bad("the time \"" + c.w[1] + "\" is not a number of seconds from 0 to 3600");
    bool stopped = false;
    // Adding 0.5 rounds to the nearest millisecond: 0.0016 seconds becomes 2.1 and is cut to 2,
    // where a bare cast would give 1. The limit of 3600 seconds keeps the result at 3,600,000,
    // well inside 32 bits.
    int shown = Pump(static_cast<std::uint32_t>(seconds * 1000 + 0.5), &stopped);
    if (shown == 0) Text("(no notice arrived)");
    Result(c.cmd, true, Json().Int("notices", shown).Bool("stopped", stopped));
}

void RunExchanges(Call& c)
{
    Table t;
    t.head = {"index", "exchange"};
    t.right = {true, false};
    orvatool::JsonArray list;
    for (std::uint32_t i = 0; i < 8; ++i) {
        char code[ORVA_EXCHANGE_CODE_BYTES + 1] = {};
        Lib().GetExchangeID(i, code);
        // An empty slot is skipped and does not end the loop, so the index column shows the
        // library's own index, gaps included.
        if (code[0]) {
            t.rows.push_back({std::to_string(i), ToUtf8(code)});
            list.Text(ToUtf8(code));
        }
    }
    Text("exchanges: " + std::to_string(t.rows.size()));
    if (!t.rows.empty()) t.Print();
    Result(c.cmd, true, Json().Array("exchanges", list));
}

void RunDate(Call& c)
{
    char date[ORVA_TRADE_DATE_BYTES + 1] = {};
    Lib().GetTradeDate(date);
    Text(std::string("trade date: ") + (date[0] ? date : "(none: no session)"));
    Result(c.cmd, true, Json().Text("trade_date", date));
}

void RunInvestor(Call& c)
{
    char name[ORVA_INVESTOR_NAME_BYTES + 1] = {}, user[ORVA_USER_ID_BYTES + 1] = {}, password[ORVA_PASSWORD_BYTES + 1] = {};
    Lib().GetInvestor(name, user, password);
    // The password itself goes no further than this function: the text shows its masked form, and
    // the JSON says just whether one is set.
    std::string masked = Masked(password);
    Text("investor: " + ToUtf8(name) + ", user " + ToUtf8(user) + ", password " + (masked.empty() ? "(none)" : masked));
    Result(c.cmd, true, Json().Text("investor", ToUtf8(name)).Text("user", ToUtf8(user)).Bool("password_set", password[0] != 0));
}

void RunHelp(Call& c)
{
    // CommandsText ends in a newline, which is cut off because Text ends the line itself. JSON
    // output gets the result object without the help text.
    if (!g_output.json) Text(CommandsText().substr(0, CommandsText().size() - 1));
    Result(c.cmd, true);
}

// Run turns this flag into its false return, the one way a line ends the session of commands.
void RunQuit(Call& c) { c.quit = true; }

// True while the last line that was not blank was a comment. Blank lines return from Run before
// touching it, so they do not split a block of comments.
bool g_afterComment = false;

}  // namespace

std::string CommandsText()
{
    std::string out = "Commands (one per line; a line starting with '#' is a comment and is printed as it stands):\n";
    for (const Command& c : Commands()) {
        std::string usage = std::string("  ") + c.names + (c.arguments[0] ? " " : "") + c.arguments;
        const std::size_t column = 39;
        // A usage of 39 characters or more takes a line of its own, with its help on the next line
        // in the same column. It has to be cleared here, since the subtraction below is unsigned
        // and would wrap for a longer one.
        if (usage.size() >= column) {
            out += usage + "\n";
            usage.clear();
        }
        out += usage + std::string(column - usage.size(), ' ') + c.help + "\n";
    }
    return out;
}

std::string Shown(const std::vector<std::string>& w)
{
    const Command* c = w.empty() ? nullptr : Find(w[0]);
    std::string out;
    for (std::size_t i = 0; i < w.size(); ++i) {
        // A mask of 6, binary 110, hides words 1 and 2. The test against 32 keeps the shift within
        // the width of the mask. For a name not in the table nothing is masked, so Run calls this
        // after it has found the command.
        const bool secret = c != nullptr && i < 32 && (c->secrets & (1u << i)) != 0;
        out += (i ? " " : "") + (secret ? Masked(w[i]) : w[i]);
    }
    return out;
}

// ------------------------------------------------------------------------------------------------
// 3. The parser

bool Run(const std::string& line, LineError* error)
{
    const std::vector<std::string> w = Words(line);
    // Past this line there is a first word, so reading w[0][0] is sound. Errors are reported
    // through error with a return of true: the caller has to look at both.
    if (w.empty()) return true;
    if (w[0][0] == '#') {
        // A block of comment lines is set off from the output before it by one blank line.
        if (!g_afterComment) Text("");
        Text(line);
        g_afterComment = true;
        return true;
    }
    g_afterComment = false;
    // What the library posted unasked since the last command comes out before this one.
    ShowArrived();
    // The values follow the order of Call's fields; quit is left out and starts as false.
    Call call{w[0], w, w.size() - 1, error};
    const Command* command = Find(call.cmd);
    if (command == nullptr) {
        error->message = "unknown command \"" + call.cmd + "\" (try 'help')";
        error->status = kUsage;
        return true;
    }
    if (g_echo) Text("> " + Shown(w));
    // Every argument is checked before anything reaches the library: the count here, their
    // meaning in the handler before it calls the library.
    if (call.args < command->least || call.args > command->most) {
        // The handlers read their required words by index without testing the count, so this check
        // has to come before they run.
        call.Bad(std::string("expects ") + (command->arguments[0] ? command->arguments : "no argument"));
        return true;
    }
    if (command->when == kInSession && !g_session.loggedIn) {
        // Refused, not run: the lines after it may still run (a later login, say).
        Refuse(call.cmd, call.cmd + ": not logged in (log in first with 'login USER PASSWORD')");
        return true;
    }
    command->run(call);
    // Pushes out what the command printed before the next line is read, which matters when stdout
    // is a pipe or a file and is buffered.
    std::fflush(stdout);
    return !call.quit;
}

}  // namespace console
