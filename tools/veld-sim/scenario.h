// What a simulated trading day starts from: users, contracts with their price paths, the clock,
// and the faults to play. Loaded from an INI file (README.md describes the format) or built in code
// by tests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace veldsim {

// A position held at the start of the day.
struct HoldingSpec {
    std::string code;
    int side = 1;          // 1 buy, 2 sell
    int qty = 0;
    double price = 0.0;    // average price
};

struct UserSpec {
    std::string id;
    std::string password;
    std::string name;
    std::string chgPwd = "0";
    std::string lastIp;
    std::string lastTime;
    std::vector<std::string> customerIds;    // the CD values of firm_info
    // Figures of the account that fills do not move.
    double openingBalance = 1000000.0;       // IF
    double prevMargin = 0.0;                 // CM
    double prevFloat = 0.0;                  // CF
    double deposits = 0.0;                   // IOF
    double otherFrozen = 0.0;                // OT_F
    double otherChanges = 0.0;               // OC
    double pledged = 0.0;                    // PGF
    std::vector<HoldingSpec> holdings;
};

struct ContractSpec {
    std::string code;      // without the "99" market prefix
    std::string exchange;
    std::string name;
    int ctS = 1;           // contract size: units per lot
    double spread = 1.0;   // price step
    std::string status = "0";
    std::vector<double> prices;    // the price path, one entry per market step
    // A path read from a CSV file: the second of the day from which each entry of prices holds,
    // rising. When it is set the price follows the clock's time of day rather than the steps.
    std::vector<int> priceTimes;
    bool loop = false;             // start the path again after its last entry
    int liquidity = 0;             // lots that can fill per market step; 0 for no limit
    double marginRate = 0.1;       // margin as a share of the traded value
    double feeRate = 0.0003;       // fee as a share of the traded value
    double feePerLot = 0.0;        // fee per lot traded, on top of the share
};

struct ClockSpec {
    enum class Mode { Real, Scaled, List };
    Mode mode = Mode::List;
    std::string date = "2013-04-18";     // CU_D in scaled and list mode
    std::string start = "09:00:00";      // first time of day in scaled mode
    double scale = 1.0;                  // simulated seconds per real second
    std::vector<std::string> times;      // list mode: "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS"
    double step = 2.0;                   // real and scaled mode: simulated seconds per market step
    int day = 0;                         // DAY of the time reply; 0 leaves it out
};

// One request name's fault. Delay applies to every matching request; the action is played on the
// next `times` requests (-1 for every one).
struct FaultSpec {
    enum class Action { None, Refuse, Drop, Garbage, Retcode };
    int delayMs = 0;
    Action action = Action::None;
    long retcode = -1;
    std::string message;
    int times = -1;
};

struct Scenario {
    std::string path = "/trade";
    long firstSession = 8001;
    long firstOrder = 1001;
    long firstTrade = 500001;
    std::vector<UserSpec> users;
    std::vector<ContractSpec> contracts;
    ClockSpec clock;
    std::map<std::string, FaultSpec> faults;    // key: request name, or "*" for all
};

// Both throw std::runtime_error with a message "SOURCE:LINE: what is wrong"; source names the text
// in those messages, and LoadScenario gives the file's path. A path_csv file is found relative to
// the folder of source (the current folder when source names none), and its own errors read
// "CSVFILE:LINE: what is wrong".
Scenario ParseScenario(const std::string& text, const std::string& source = "scenario");
Scenario LoadScenario(const std::string& path);

// The prices the market takes: above 0 and below 10^12, the most that the price field of a request
// holds (15 characters with two decimals). A price beyond it could never be ordered at, and one
// that is not finite would make every figure of the account infinite.
constexpr double kPriceLimit = 1e12;
constexpr const char* kPriceRule = "not a price above 0 and below 10^12";
bool IsPrice(double price);

// What a scenario and its price files may hold. A day has 86,400 seconds, so a price file of
// rising times holds at most that many prices; the sizes are far beyond any real scenario and only
// keep a wrong file (a device, a log) from being read without end.
constexpr std::size_t kMaxScenarioBytes = std::size_t{1} << 20;   // 1 MiB
constexpr std::size_t kMaxCsvBytes = std::size_t{8} << 20;        // 8 MiB
constexpr std::size_t kMaxCsvLine = 256;                          // bytes of one line
constexpr std::size_t kMaxPrices = 100000;                        // entries of one contract's path

// The ten request names of the server protocol, as they stand in the REQ element.
extern const char* const kRequestNames[10];
// True for a request name or "*", the names that a fault may be given for.
bool IsFaultTarget(const std::string& name);

// "delay=500,times=2", "refuse", "drop", "garbage", "retcode=-305,message=text" (message takes the
// rest of the text, commas included). Throws std::runtime_error on an unknown item.
FaultSpec ParseFault(const std::string& text);

}  // namespace veldsim
