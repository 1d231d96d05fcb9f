// The simulated market: one price path per contract, a book of limit orders per user that fill
// when the price reaches them, the day's fills, positions per side with average prices, and the
// account figures that fills and fees move. Not thread-safe: the server holds one lock around it.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "scenario.h"
#include "sim_clock.h"

namespace veldsim {

// Order states as the order list shows them.
extern const char kStateReported[];      // "1": resting, nothing filled
extern const char kStatePartFilled[];    // "2": resting, some lots filled
extern const char kStateFilled[];        // "3"
extern const char kStatePartCancelled[]; // "5": the rest cancelled after some lots filled
extern const char kStateCancelled[];     // "6": cancelled with nothing filled

struct Order {
    long no = 0;
    std::string user;
    std::string code;
    int side = 1;            // 1 buy, 2 sell
    int basis = 1;           // 1 open, 2 close
    bool closeToday = false;
    double price = 0.0;
    int qty = 0;
    int filled = 0;
    std::string state = kStateReported;
    std::string time;        // "YYYY-MM-DD HH:MM:SS" of the submission
    std::string cancelTime;  // "HH:MM:SS" of the cancellation, empty while not cancelled

    int Remaining() const { return qty - filled; }
    bool Live() const;
};

struct Fill {
    std::string tradeNo;
    long orderNo = 0;
    std::string user;
    std::string code;
    int side = 1;
    int basis = 1;
    double price = 0.0;
    int qty = 0;
    std::string time;        // "YYYY-MM-DD HH:MM:SS"
};

struct SideHolding {
    int qty = 0;
    double avg = 0.0;
};

struct Holding {
    SideHolding buy, sell;
};

// The account figures of firm_info, by their tag names.
struct Figures {
    double IF = 0, CM = 0, CF = 0, RM = 0, RF = 0, OR_F = 0, OT_F = 0, UF = 0, FEE = 0, PL = 0,
           EQT = 0, IOF = 0, HPF = 0, OC = 0, PGF = 0;
};

// 0 when done; otherwise the server's refusal code and message.
struct Outcome {
    long code = 0;
    std::string message;
};

class Market {
public:
    explicit Market(const Scenario& scenario);

    const std::vector<ContractSpec>& Contracts() const { return contracts_; }
    const ContractSpec* Contract(const std::string& code) const;
    double Price(const std::string& code) const;

    // Places a limit order. It fills at once, at the market price, as far as the price already
    // reaches its limit and the step's liquidity lasts; the rest rests in the book.
    Outcome Submit(const std::string& user, const std::string& code, int side, int basis, bool closeToday,
                   double price, int qty, const SimTime& now, long* orderNo = nullptr);
    // Cancels what is left of a resting order.
    Outcome Cancel(const std::string& user, long orderNo, const SimTime& now);
    // Moves every contract one entry along its price path and fills, at their own limit prices,
    // the resting orders that the new price reaches, oldest first.
    void Step(const SimTime& now);
    // Puts the contracts whose path has times on the entry for now, without matching: the day's
    // first price, before the first step.
    void Align(const SimTime& now);
    // Puts a contract's price at price until the next step moves it along its path again, and
    // fills the resting orders that it reaches, as a step would but from the step's liquidity
    // left. False for an unknown contract.
    bool SetPrice(const std::string& code, double price, const SimTime& now);

    std::vector<const Order*> Orders(const std::string& user) const;
    std::vector<const Fill*> Fills(const std::string& user) const;
    // Contracts with a position on either side, in contract order.
    std::vector<std::pair<std::string, Holding>> Holdings(const std::string& user) const;
    Figures FiguresOf(const std::string& user) const;
    // The orders that filled or were cancelled since the last call, each once, oldest first.
    std::vector<long> TakeActivity(const std::string& user);

private:
    struct Account {
        const UserSpec* user = nullptr;
        std::map<std::string, Holding> holdings;
        double fees = 0.0;
        double realised = 0.0;
        std::vector<long> activity;
    };
    struct Book {
        size_t step = 0;
        int liquidityLeft = 0;    // meaningful only when the contract's liquidity is above 0
        bool priceSet = false;    // a price set by hand holds until the next step
        double setPrice = 0.0;
    };

    void MatchOrder(Order& order, double marketPrice, bool atMarket, const SimTime& now);
    void ApplyFill(Order& order, int qty, double price, const SimTime& now);
    void NoteActivity(Account& account, long orderNo);
    double FrozenFor(const Order& order) const;
    int ClosableQty(const std::string& user, const std::string& code, int side) const;

    std::vector<UserSpec> users_;
    std::vector<ContractSpec> contracts_;
    std::map<std::string, Book> books_;
    std::map<std::string, Account> accounts_;
    std::deque<Order> orders_;    // every order of the day, in submission order
    std::deque<Fill> fills_;
    long nextOrder_;
    long nextTrade_;
};

}  // namespace veldsim
