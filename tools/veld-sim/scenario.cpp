/*
 * Turns the INI text of a simulated trading day into a Scenario, or stops at the first mistake
 * with a runtime_error that names the place. LoadScenario reads a size-limited file and hands its
 * text to ParseScenario, which walks it line by line, adds an entry at each user or contract
 * header, and passes keys to the setter of the current section or, for faults, to ParseFault. The
 * setters use small checked converters that report through Fail, which finds the source name in a
 * thread-local set for the parse. Checks that need the whole scenario, such as held contracts
 * being listed, run after the last line.
 */
#include "scenario.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veldsim {

// The extern declaration in scenario.h gives this const array external linkage; without it the
// name would be local to this file. IsFaultTarget compares against these entries, so a name
// missing here cannot be a key under [faults].
const char* const kRequestNames[10] = {"userlogin",    "change_password", "firm_info",          "ordersubmit",
                                            "ordercancel",  "querytrade",      "sys_time_query",     "my_weekorder_query",
                                            "holding_query", "querycommodity"};

namespace {

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Items are trimmed and empty ones dropped, so "5000, 5010,,5020," gives three items and an empty
// value gives an empty list.
std::vector<std::string> SplitList(const std::string& s, char sep = ',') {
    std::vector<std::string> items;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep)) {
        item = Trim(item);
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// The name of the text being read, for the messages of Fail; set for the length of one parse.
thread_local const std::string* gSource = nullptr;

// Errors read "FILE:LINE: message", as a compiler's do, so that an editor can jump to the line.
[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::runtime_error((gSource ? *gSource : std::string("scenario")) + ":" + std::to_string(line) + ": " + what);
}

// "HH:MM:SS" with the hour below 24 and minutes and seconds below 60.
bool IsTimeOfDay(const std::string& t) {
    // The size test and the %c work together: "9:00:00x" has eight characters too, but its tail
    // fills %c, so sscanf returns 4 and not 3.
    int h, m, sec;
    char tail;
    return t.size() == 8 && std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &tail) == 3 && h >= 0 && h < 24 &&
           m >= 0 && m < 60 && sec >= 0 && sec < 60;
}

// "YYYY-MM-DD" with a month of 1 to 12 and a day of 1 to 31.
bool IsDate(const std::string& d) {
    int y, mo, day;
    char tail;
    return d.size() == 10 && std::sscanf(d.c_str(), "%4d-%2d-%2d%c", &y, &mo, &day, &tail) == 3 && y >= 1970 &&
           mo >= 1 && mo <= 12 && day >= 1 && day <= 31;
}

double NotBelow(double value, double least, int line, const std::string& what) {
    // Written as a negated >= because strtod accepts "nan" and a NaN fails every ordered
    // comparison: testing value < least would let it through.
    if (!(value >= least)) Fail(line, what);
    return value;
}

double ToNumber(const std::string& value, int line) {
    char* end = nullptr;
    double d = std::strtod(value.c_str(), &end);
    // strtod leaves end at the first character it could not use, so "12x" stops at 'x' and fails.
    // An empty value leaves end on the closing zero byte, which looks like success, hence the
    // separate test.
    if (value.empty() || *end != '\0') Fail(line, "not a number: " + value);
    return d;
}

long ToInteger(const std::string& value, int line) {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') Fail(line, "not a whole number: " + value);
    return n;
}

bool ToFlag(const std::string& value, int line) {
    if (value == "1" || value == "yes" || value == "true") return true;
    if (value == "0" || value == "no" || value == "false") return false;
    Fail(line, "not a flag: " + value);
}

// "AG buy 2 5000": a position held at the start of the day.
HoldingSpec ToHolding(const std::string& value, int line) {
    std::stringstream in(value);
    HoldingSpec h;
    std::string side, qty, price;
    if (!(in >> h.code >> side >> qty >> price)) Fail(line, "holding needs: CODE buy|sell QTY PRICE");
    if (side == "buy") h.side = 1;
    else if (side == "sell") h.side = 2;
    else Fail(line, "holding side must be buy or sell");
    h.qty = static_cast<int>(ToInteger(qty, line));
    h.price = ToNumber(price, line);
    if (h.qty <= 0) Fail(line, "holding quantity must be above 0");
    return h;
}

// A key given twice keeps its last value, except holding, which adds one position per line. The
// held code is not checked here, since its contract may come later in the text; ParseScenario
// checks it at the end.
void SetUser(UserSpec& u, const std::string& key, const std::string& value, int line) {
    if (key == "password") u.password = value;
    else if (key == "name") u.name = value;
    else if (key == "chg_pwd") u.chgPwd = value;
    else if (key == "last_ip") u.lastIp = value;
    else if (key == "last_time") u.lastTime = value;
    else if (key == "customer_ids") u.customerIds = SplitList(value);
    else if (key == "IF") u.openingBalance = ToNumber(value, line);
    else if (key == "CM") u.prevMargin = ToNumber(value, line);
    else if (key == "CF") u.prevFloat = ToNumber(value, line);
    else if (key == "IOF") u.deposits = ToNumber(value, line);
    else if (key == "OT_F") u.otherFrozen = ToNumber(value, line);
    else if (key == "OC") u.otherChanges = ToNumber(value, line);
    else if (key == "PGF") u.pledged = ToNumber(value, line);
    else if (key == "holding") u.holdings.push_back(ToHolding(value, line));
    else Fail(line, "unknown user key " + key);
}

// "HH:MM:SS" as seconds of the day, or -1.
int SecondOfDay(const std::string& t) {
    if (!IsTimeOfDay(t)) return -1;
    // For example, "09:30:15" gives 9 * 3600 + 30 * 60 + 15 = 34215.
    return std::atoi(t.substr(0, 2).c_str()) * 3600 + std::atoi(t.substr(3, 2).c_str()) * 60 + std::atoi(t.substr(6, 2).c_str());
}

// Reads one line of at most most bytes (its LF not kept). False at the end of the input; too long
// when the line goes on past most bytes, which are then not read any further.
bool BoundedLine(std::istream& in, std::string& line, std::size_t most, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buf = in.rdbuf();
    for (;;) {
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) return !line.empty();
        if (c == '\n') return true;
        // The length is tested after the LF, so a line of exactly most bytes followed by its LF is
        // accepted, and one more byte makes it too long. A CR counts towards the length, as it is
        // still part of the line here.
        if (line.size() == most) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}

// A day of prices, one "HH:MM:SS,PRICE" line each in rising time order; blank lines and lines that
// start with '#' are skipped. A file saved on Windows may bring CR LF line ends and a byte order
// mark, which are taken as they come; anything else wrong names the file and the line. The file,
// its size and its lines are bounded (kMaxCsvBytes, kMaxCsvLine), and its rising times hold it to
// 86,400 prices.
void ReadPathCsv(ContractSpec& c, const std::string& file, int scenarioLine) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail(scenarioLine, "cannot read the price file " + file + ": " + std::strerror(errno));
    // Mistakes inside the price file are reported with its own name and line, while Fail with
    // scenarioLine is kept for a file that cannot be opened or holds no prices, where the path_csv
    // key is the place to look.
    auto fail = [&](int line, const std::string& what) {
        throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
    };
    std::string raw;
    int line = 0;
    std::size_t bytes = 0;
    bool tooLong = false;
    while (BoundedLine(in, raw, kMaxCsvLine, tooLong)) {
        ++line;
        if (tooLong) fail(line, "a line is longer than " + std::to_string(kMaxCsvLine) + " bytes; is this a price file?");
        bytes += raw.size() + 1;
        if (bytes > kMaxCsvBytes) fail(line, "the file is larger than " + std::to_string(kMaxCsvBytes >> 20) + " MiB");
        // The mark has to go before Trim, which does not count it as a blank; left in place it
        // would spoil the first time or hide a leading '#'.
        if (line == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
        std::string l = Trim(raw);
        if (l.empty() || l[0] == '#') continue;
        size_t comma = l.find(',');
        if (comma == std::string::npos || l.find(',', comma + 1) != std::string::npos) {
            fail(line, "expected HH:MM:SS,PRICE: " + l);
        }
        std::string time = Trim(l.substr(0, comma)), price = Trim(l.substr(comma + 1));
        int second = SecondOfDay(time);
        if (second < 0) fail(line, "a time must be HH:MM:SS: " + time);
        // Equal times are refused as well as falling ones. Strictly rising seconds from 0 to 86399
        // are what bounds the number of prices here, since kMaxPrices is applied to the prices key
        // alone.
        if (!c.priceTimes.empty() && second <= c.priceTimes.back()) fail(line, "times must rise: " + time);
        char* end = nullptr;
        double p = std::strtod(price.c_str(), &end);
        if (price.empty() || *end != '\0' || !IsPrice(p)) fail(line, std::string(kPriceRule) + ": " + price);
        c.priceTimes.push_back(second);
        c.prices.push_back(p);
    }
    if (c.prices.empty()) Fail(scenarioLine, "the price file " + file + " holds no prices");
}

// The folder that the scenario's relative file names start from, with its closing slash.
thread_local std::string gFolder;

void SetContract(ContractSpec& c, const std::string& key, const std::string& value, int line) {
    // A filled priceTimes shows that path_csv was read. For path_csv the test is on prices, so it
    // also refuses a second path_csv, whose entries would be appended to the first. Several prices
    // lines are allowed and extend the path: "1, 2" and then "3" gives 1, 2, 3.
    if ((key == "prices" && !c.priceTimes.empty()) || (key == "path_csv" && !c.prices.empty())) {
        Fail(line, "a contract takes prices or path_csv, not both");
    }
    if (key == "exchange") c.exchange = value;
    else if (key == "name") c.name = value;
    else if (key == "ct_s") c.ctS = static_cast<int>(NotBelow(ToInteger(value, line), 1, line, "ct_s must be 1 or more"));
    else if (key == "spread") c.spread = NotBelow(ToNumber(value, line), 0, line, "spread must not be negative");
    else if (key == "status") c.status = value;
    else if (key == "prices") {
        for (const auto& p : SplitList(value)) {
            double price = ToNumber(p, line);
            if (!IsPrice(price)) Fail(line, std::string(kPriceRule) + ": " + p);
            if (c.prices.size() >= kMaxPrices) Fail(line, "more than " + std::to_string(kMaxPrices) + " prices");
            c.prices.push_back(price);
        }
    } else if (key == "path_csv") {
        if (value.empty()) Fail(line, "path_csv needs a file");
        // gFolder keeps its closing slash, so plain joining works: with the scenario "days/a.ini",
        // the value "p.csv" becomes "days/p.csv". An absolute value is used as it stands.
        ReadPathCsv(c, value[0] == '/' ? value : gFolder + value, line);
    } else if (key == "loop") c.loop = ToFlag(value, line);
    else if (key == "liquidity") c.liquidity = static_cast<int>(NotBelow(ToInteger(value, line), 0, line, "liquidity must not be negative"));
    else if (key == "margin_rate") c.marginRate = NotBelow(ToNumber(value, line), 0, line, "margin_rate must not be negative");
    else if (key == "fee_rate") c.feeRate = NotBelow(ToNumber(value, line), 0, line, "fee_rate must not be negative");
    else if (key == "fee_per_lot") c.feePerLot = NotBelow(ToNumber(value, line), 0, line, "fee_per_lot must not be negative");
    else Fail(line, "unknown contract key " + key);
}

void SetClock(ClockSpec& c, const std::string& key, const std::string& value, int line) {
    if (key == "mode") {
        if (value == "real") c.mode = ClockSpec::Mode::Real;
        else if (value == "scaled") c.mode = ClockSpec::Mode::Scaled;
        else if (value == "list") c.mode = ClockSpec::Mode::List;
        else Fail(line, "clock mode must be real, scaled or list");
    } else if (key == "date") {
        if (!IsDate(value)) Fail(line, "date must be YYYY-MM-DD: " + value);
        c.date = value;
    } else if (key == "start") {
        if (!IsTimeOfDay(value)) Fail(line, "start must be HH:MM:SS: " + value);
        c.start = value;
    } else if (key == "scale") c.scale = NotBelow(ToNumber(value, line), 0, line, "scale must not be negative");
    else if (key == "times") {
        for (const auto& t : SplitList(value)) {
            // A space means that the entry carries its own date. The split is at the first space
            // and IsTimeOfDay wants exactly eight characters, so a second space before a full time
            // is refused. SimClock::ListEntry splits the stored text in the same way, so the two
            // must stay in step.
            size_t space = t.find(' ');
            bool ok = space == std::string::npos ? IsTimeOfDay(t) : IsDate(t.substr(0, space)) && IsTimeOfDay(t.substr(space + 1));
            if (!ok) Fail(line, "a time must be HH:MM:SS or YYYY-MM-DD HH:MM:SS: " + t);
            c.times.push_back(t);
        }
    } else if (key == "day") c.day = static_cast<int>(ToInteger(value, line));
    else if (key == "step") {
        c.step = ToNumber(value, line);
        // SimClock::StepsDue divides by step, so zero must not get through; the negated form also
        // refuses a NaN.
        if (!(c.step > 0)) Fail(line, "clock step must be above 0 seconds");
    }
    else Fail(line, "unknown clock key " + key);
}

void SetServer(Scenario& s, const std::string& key, const std::string& value, int line) {
    if (key == "path") s.path = value;
    else if (key == "first_session") s.firstSession = ToInteger(value, line);
    else if (key == "first_order") s.firstOrder = ToInteger(value, line);
    else if (key == "first_trade") s.firstTrade = ToInteger(value, line);
    else Fail(line, "unknown server key " + key);
}

}  // namespace

// Errors are thrown without a place, because this function knows only the text; ParseScenario
// catches them and adds the source and line. Items are taken from the front of rest one by one,
// and one action is kept, so "refuse,drop" ends as Drop.
FaultSpec ParseFault(const std::string& text) {
    FaultSpec f;
    std::string rest = text;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string item = Trim(rest.substr(0, comma));
        // rfind with position 0 can match only at the start, so this is a prefix test. The item
        // stands at the front of rest, so the first '=' in rest is the one after "message":
        // "retcode=-305,message=a, b" yields the message "a, b".
        if (item.rfind("message=", 0) == 0) {
            // The message may hold commas of its own: it takes the rest of the text.
            f.message = Trim(rest.substr(rest.find('=') + 1));
            break;
        }
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        if (item.empty()) continue;
        std::string key = item, value;
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            key = Trim(item.substr(0, eq));
            value = Trim(item.substr(eq + 1));
        }
        char* end = nullptr;
        if (key == "delay") {
            f.delayMs = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            if (value.empty() || *end || f.delayMs < 0) throw std::runtime_error("bad delay: " + item);
        } else if (key == "times") {
            f.times = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            // The -1 that stands for every request is the default and cannot be written; leaving
            // times out keeps it.
            if (value.empty() || *end || f.times < 1) throw std::runtime_error("bad times: " + item);
        } else if (key == "refuse") {
            f.action = FaultSpec::Action::Refuse;
        } else if (key == "drop") {
            f.action = FaultSpec::Action::Drop;
        } else if (key == "garbage") {
            f.action = FaultSpec::Action::Garbage;
        } else if (key == "retcode") {
            f.action = FaultSpec::Action::Retcode;
            f.retcode = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end) throw std::runtime_error("bad retcode: " + item);
        } else {
            throw std::runtime_error("unknown fault item: " + item);
        }
    }
    // Set after the loop, so that it applies wherever retcode stood in the text and does not
    // replace a message that was given.
    if (f.action == FaultSpec::Action::Retcode && f.message.empty()) f.message = "服务器拒绝了请求";
    return f;
}

Scenario ParseScenario(const std::string& text, const std::string& source) {
    // The destructor clears gSource on a throw too; otherwise the pointer could outlive the string
    // it points to. Fail has copied the name into its message by then.
    struct SourceScope {
        explicit SourceScope(const std::string& s) { gSource = &s; }
        ~SourceScope() { gSource = nullptr; }
    } scope(source);
    size_t slash = source.rfind('/');
    gFolder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
    Scenario s;
    std::stringstream in(text);
    std::string raw, section, subject;
    int line = 0;
    std::map<std::string, int> seen;            // each section's header line, by its full name
    std::vector<int> contractLines, userLines;  // the header line of each contract and user
    while (std::getline(in, raw)) {
        ++line;
        std::string l = Trim(raw);
        if (l.empty() || l[0] == ';' || l[0] == '#') continue;
        if (l.front() == '[') {
            if (l.back() != ']') Fail(line, "unclosed section");
            std::string head = Trim(l.substr(1, l.size() - 2));
            size_t space = head.find(' ');
            // "[contract AG]" gives section "contract" and subject "AG". Without a space,
            // substr(0, npos) takes the whole head and subject stays empty.
            section = head.substr(0, space);
            subject = space == std::string::npos ? std::string() : Trim(head.substr(space + 1));
            if (section == "user" || section == "contract") {
                if (subject.empty()) Fail(line, section + " section needs an id");
            } else if (section != "server" && section != "clock" && section != "faults") {
                Fail(line, "unknown section " + section);
            } else if (!subject.empty()) {
                Fail(line, "section " + section + " takes no name");
            }
            // A second section of the same name would silently mix with or replace the first.
            std::string name = subject.empty() ? section : section + " " + subject;
            // emplace leaves an existing entry alone, so at->second is still the line of the
            // earlier header. The name was rebuilt with one space, so extra blanks between section
            // and id do not make a new section.
            auto [at, fresh] = seen.emplace(name, line);
            if (!fresh) Fail(line, "section [" + name + "] repeats the one at line " + std::to_string(at->second));
            if (section == "user") {
                s.users.emplace_back();
                s.users.back().id = subject;
                userLines.push_back(line);
            } else if (section == "contract") {
                s.contracts.emplace_back();
                s.contracts.back().code = subject;
                contractLines.push_back(line);
            }
            continue;
        }
        // Split at the first '=' alone, because values may hold more of them: "userlogin =
        // delay=500,times=2" gives the key "userlogin" and the value "delay=500,times=2".
        size_t eq = l.find('=');
        if (eq == std::string::npos) Fail(line, "expected key = value");
        std::string key = Trim(l.substr(0, eq));
        std::string value = Trim(l.substr(eq + 1));
        // back() is the entry of the current header: each user or contract header appends one, and
        // a repeated header has already been refused, so no earlier entry can be reopened.
        if (section == "user") SetUser(s.users.back(), key, value, line);
        else if (section == "contract") SetContract(s.contracts.back(), key, value, line);
        else if (section == "clock") SetClock(s.clock, key, value, line);
        else if (section == "server") SetServer(s, key, value, line);
        else if (section == "faults") {
            if (!IsFaultTarget(key)) Fail(line, "no request is named " + key);
            try {
                s.faults[key] = ParseFault(value);
            } catch (const std::runtime_error& e) {
                Fail(line, e.what());
            }
        } else {
            Fail(line, "key outside a section");
        }
    }
    // Done after the last line so that mode, start and times may come in any order. A list clock
    // without times then has one entry, the start.
    if (s.clock.mode == ClockSpec::Mode::List && s.clock.times.empty()) s.clock.times.push_back(s.clock.start);
    for (size_t i = 0; i < s.contracts.size(); ++i) {
        if (s.contracts[i].prices.empty()) Fail(contractLines[i], "contract " + s.contracts[i].code + " has no prices");
        // A path read with its times follows the clock, which never starts the day again.
        if (s.contracts[i].loop && !s.contracts[i].priceTimes.empty()) {
            Fail(contractLines[i], "contract " + s.contracts[i].code + ": loop does not apply to a path_csv");
        }
    }
    // Runs last because a user section may stand above the contracts it refers to. An unknown code
    // is reported at the user's header, as HoldingSpec keeps no line of its own.
    for (size_t i = 0; i < s.users.size(); ++i) {
        for (const auto& h : s.users[i].holdings) {
            bool known = false;
            for (const auto& c : s.contracts) known = known || c.code == h.code;
            if (!known) Fail(userLines[i], "user " + s.users[i].id + " holds unknown contract " + h.code);
        }
    }
    return s;
}

bool IsFaultTarget(const std::string& name) {
    if (name == "*") return true;
    for (const char* n : kRequestNames) {
        if (name == n) return true;
    }
    return false;
}

Scenario LoadScenario(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read the scenario: " + std::strerror(errno));
    // One byte past the limit tells a file that is too large from one that is just large enough.
    std::string text(kMaxScenarioBytes + 1, '\0');
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here, so
    // bad() alone is tested and gcount() gives the real length.
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw std::runtime_error(path + ": cannot read the scenario: " + std::strerror(errno));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
        throw std::runtime_error(path + ": the scenario is larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                                 " MiB; is this a scenario?");
    }
    return ParseScenario(text, path);
}

// Both ends are open: 0 and 10^12 are refused, while 999999999999.99 is accepted.
bool IsPrice(double price) { return std::isfinite(price) && price > 0 && price < kPriceLimit; }

}  // namespace veldsim
