#include "market.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veldsim {

const char kStateReported[] = "1";
const char kStatePartFilled[] = "2";
const char kStateFilled[] = "3";
const char kStatePartCancelled[] = "5";
const char kStateCancelled[] = "6";

bool Order::Live() const { return state == kStateReported || state == kStatePartFilled; }

Market::Market(const Scenario& scenario)
    : users_(scenario.users),
      contracts_(scenario.contracts),
      nextOrder_(scenario.firstOrder),
      nextTrade_(scenario.firstTrade) {
    for (const auto& c : contracts_) books_[c.code].liquidityLeft = c.liquidity;
    for (const auto& u : users_) {
        Account& a = accounts_[u.id];
        a.user = &u;
        for (const auto& h : u.holdings) {
            SideHolding& side = h.side == 1 ? a.holdings[h.code].buy : a.holdings[h.code].sell;
            side.avg = (side.avg * side.qty + h.price * h.qty) / (side.qty + h.qty);
            side.qty += h.qty;
        }
    }
}

const ContractSpec* Market::Contract(const std::string& code) const {
    for (const auto& c : contracts_) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

double Market::Price(const std::string& code) const {
    const ContractSpec* c = Contract(code);
    if (!c) return 0.0;
    const Book& b = books_.at(code);
    return b.priceSet ? b.setPrice : c->prices[b.step];
}

namespace {

// The fee of lots traded at price: a share of the traded value and a fixed amount per lot.
double FeeFor(const ContractSpec& c, double price, int lots) {
    return price * lots * c.ctS * c.feeRate + lots * c.feePerLot;
}

}  // namespace

// What the rest of a live opening order holds back from the available funds: the margin and the
// fee that its fill would cost at its limit price. Closing orders free margin, so they hold nothing.
double Market::FrozenFor(const Order& order) const {
    if (order.basis != 1 || !order.Live()) return 0.0;
    const ContractSpec* c = Contract(order.code);
    return order.Remaining() * order.price * c->ctS * c->marginRate + FeeFor(*c, order.price, order.Remaining());
}

// Lots of the position that a closing order on this side may still take: the opposite side's
// holding less what live closing orders already claim of it.
int Market::ClosableQty(const std::string& user, const std::string& code, int side) const {
    const Account& a = accounts_.at(user);
    auto it = a.holdings.find(code);
    int held = 0;
    if (it != a.holdings.end()) held = side == 2 ? it->second.buy.qty : it->second.sell.qty;
    for (const auto& o : orders_) {
        if (o.user == user && o.code == code && o.side == side && o.basis == 2 && o.Live()) held -= o.Remaining();
    }
    return held;
}

Outcome Market::Submit(const std::string& user, const std::string& code, int side, int basis, bool closeToday,
                       double price, int qty, const SimTime& now, long* orderNo) {
    if (!accounts_.count(user)) return {-300, "用户不存在"};
    const ContractSpec* c = Contract(code);
    if (!c) return {-301, "商品代码不存在"};
    if (c->status != "0" && c->status != "1") return {-301, "该商品当前不可交易"};
    if (side != 1 && side != 2) return {-305, "买卖方向不正确"};
    if (basis != 1 && basis != 2) return {-305, "开平仓标志不正确"};
    if (!IsPrice(price)) return {-305, "委托价格不正确"};
    if (qty <= 0) return {-305, "委托数量不正确"};

    Order o;
    o.no = nextOrder_;
    o.user = user;
    o.code = code;
    o.side = side;
    o.basis = basis;
    o.closeToday = closeToday && basis == 2;
    o.price = price;
    o.qty = qty;
    o.time = now.Full();
    if (basis == 1) {
        if (FrozenFor(o) > FiguresOf(user).UF + 1e-9) return {-303, "可用资金不足"};
    } else if (qty > ClosableQty(user, code, side)) {
        return {-304, "可平仓数量不足"};
    }
    ++nextOrder_;
    orders_.push_back(o);
    if (orderNo) *orderNo = o.no;
    MatchOrder(orders_.back(), Price(code), true, now);
    return {0, "委托成功"};
}

Outcome Market::Cancel(const std::string& user, long orderNo, const SimTime& now) {
    for (auto& o : orders_) {
        if (o.no != orderNo || o.user != user) continue;
        if (!o.Live()) return {-401, "该委托已成交或已撤单，不能撤单"};
        o.state = o.filled > 0 ? kStatePartCancelled : kStateCancelled;
        o.cancelTime = now.time;
        NoteActivity(accounts_.at(user), o.no);
        return {0, "撤单成功"};
    }
    return {-402, "委托单不存在"};
}

namespace {

// The entry of a timed path that holds at now: the last one whose time has come, the first one
// before the first time.
size_t TimedEntry(const ContractSpec& c, const SimTime& now) {
    int second = std::atoi(now.time.substr(0, 2).c_str()) * 3600 + std::atoi(now.time.substr(3, 2).c_str()) * 60 +
                 std::atoi(now.time.substr(6, 2).c_str());
    auto after = std::upper_bound(c.priceTimes.begin(), c.priceTimes.end(), second);
    return after == c.priceTimes.begin() ? 0 : static_cast<size_t>(after - c.priceTimes.begin() - 1);
}

}  // namespace

void Market::Align(const SimTime& now) {
    for (const auto& c : contracts_) {
        if (!c.priceTimes.empty() && now.time.size() >= 8) books_[c.code].step = TimedEntry(c, now);
    }
}

void Market::Step(const SimTime& now) {
    for (const auto& c : contracts_) {
        Book& b = books_[c.code];
        if (!c.priceTimes.empty()) {
            if (now.time.size() >= 8) b.step = TimedEntry(c, now);
        } else if (b.step + 1 < c.prices.size()) ++b.step;
        else if (c.loop) b.step = 0;
        b.liquidityLeft = c.liquidity;
        b.priceSet = false;
    }
    for (auto& o : orders_) {
        if (o.Live()) MatchOrder(o, Price(o.code), false, now);
    }
}

bool Market::SetPrice(const std::string& code, double price, const SimTime& now) {
    if (!Contract(code)) return false;
    Book& b = books_[code];
    b.priceSet = true;
    b.setPrice = price;
    for (auto& o : orders_) {
        if (o.Live() && o.code == code) MatchOrder(o, price, false, now);
    }
    return true;
}

void Market::MatchOrder(Order& order, double marketPrice, bool atMarket, const SimTime& now) {
    bool reached = order.side == 1 ? marketPrice <= order.price + 1e-9 : marketPrice >= order.price - 1e-9;
    if (!reached) return;
    const ContractSpec* c = Contract(order.code);
    Book& b = books_[order.code];
    int lots = order.Remaining();
    if (c->liquidity > 0) lots = std::min(lots, b.liquidityLeft);
    if (lots <= 0) return;
    if (c->liquidity > 0) b.liquidityLeft -= lots;
    ApplyFill(order, lots, atMarket ? marketPrice : order.price, now);
}

void Market::ApplyFill(Order& order, int qty, double price, const SimTime& now) {
    const ContractSpec* c = Contract(order.code);
    Account& a = accounts_.at(order.user);
    Holding& h = a.holdings[order.code];
    if (order.basis == 1) {
        SideHolding& s = order.side == 1 ? h.buy : h.sell;
        s.avg = (s.avg * s.qty + price * qty) / (s.qty + qty);
        s.qty += qty;
    } else {
        // A sell closes the buy side, a buy closes the sell side.
        SideHolding& s = order.side == 2 ? h.buy : h.sell;
        qty = std::min(qty, s.qty);
        if (qty <= 0) return;
        double perUnit = order.side == 2 ? price - s.avg : s.avg - price;
        a.realised += perUnit * qty * c->ctS;
        s.qty -= qty;
        if (s.qty == 0) s.avg = 0.0;
    }
    a.fees += FeeFor(*c, price, qty);
    order.filled += qty;
    order.state = order.filled >= order.qty ? kStateFilled : kStatePartFilled;

    Fill f;
    f.tradeNo = std::to_string(nextTrade_++);
    f.orderNo = order.no;
    f.user = order.user;
    f.code = order.code;
    f.side = order.side;
    f.basis = order.basis;
    f.price = price;
    f.qty = qty;
    f.time = now.Full();
    fills_.push_back(f);
    NoteActivity(a, order.no);
}

void Market::NoteActivity(Account& account, long orderNo) {
    if (std::find(account.activity.begin(), account.activity.end(), orderNo) == account.activity.end()) {
        account.activity.push_back(orderNo);
    }
}

std::vector<const Order*> Market::Orders(const std::string& user) const {
    std::vector<const Order*> out;
    for (const auto& o : orders_) {
        if (o.user == user) out.push_back(&o);
    }
    return out;
}

std::vector<const Fill*> Market::Fills(const std::string& user) const {
    std::vector<const Fill*> out;
    for (const auto& f : fills_) {
        if (f.user == user) out.push_back(&f);
    }
    return out;
}

std::vector<std::pair<std::string, Holding>> Market::Holdings(const std::string& user) const {
    std::vector<std::pair<std::string, Holding>> out;
    auto a = accounts_.find(user);
    if (a == accounts_.end()) return out;
    for (const auto& c : contracts_) {
        auto it = a->second.holdings.find(c.code);
        if (it != a->second.holdings.end() && (it->second.buy.qty > 0 || it->second.sell.qty > 0)) {
            out.emplace_back(c.code, it->second);
        }
    }
    return out;
}

// The account as the firm information shows it. The scenario fixes the figures that nothing in a
// day's trading moves (IF, CM, CF, IOF, OT_F, OC, PGF); the rest follow from the fills and the
// current prices, so that a fill shows in the funds as soon as it shows in the trade list:
//   FEE  the fees of the day's fills;           PL   what the day's closing fills realised;
//   RM   the margin of the positions held, at their average prices;
//   OR_F what live opening orders hold back (FrozenFor);
//   HPF  the positions marked at the current price; RF its loss part (0 when it is a gain);
//   EQT  = IF + IOF + OC + PL + HPF - FEE;       UF   = EQT - RM - OR_F - OT_F.
Figures Market::FiguresOf(const std::string& user) const {
    Figures f;
    auto it = accounts_.find(user);
    if (it == accounts_.end()) return f;
    const Account& a = it->second;
    const UserSpec& u = *a.user;
    f.IF = u.openingBalance;
    f.CM = u.prevMargin;
    f.CF = u.prevFloat;
    f.IOF = u.deposits;
    f.OT_F = u.otherFrozen;
    f.OC = u.otherChanges;
    f.PGF = u.pledged;
    f.FEE = a.fees;
    f.PL = a.realised;
    for (const auto& [code, h] : a.holdings) {
        const ContractSpec* c = Contract(code);
        if (!c) continue;
        double p = Price(code);
        f.RM += (h.buy.qty * h.buy.avg + h.sell.qty * h.sell.avg) * c->ctS * c->marginRate;
        f.HPF += ((p - h.buy.avg) * h.buy.qty + (h.sell.avg - p) * h.sell.qty) * c->ctS;
    }
    for (const auto& o : orders_) {
        if (o.user == user) f.OR_F += FrozenFor(o);
    }
    f.RF = f.HPF < 0 ? f.HPF : 0.0;
    f.EQT = f.IF + f.IOF + f.OC + f.PL + f.HPF - f.FEE;
    f.UF = f.EQT - f.RM - f.OR_F - f.OT_F;
    return f;
}

std::vector<long> Market::TakeActivity(const std::string& user) {
    auto it = accounts_.find(user);
    if (it == accounts_.end()) return {};
    std::vector<long> out;
    out.swap(it->second.activity);
    return out;
}

}  // namespace veldsim
