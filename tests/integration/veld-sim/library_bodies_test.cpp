// The simulator reads the bodies that the library itself forms, escaping and GB2312 bytes included.
#include <cstdlib>

#include "protocol/request_catalogue.h"
#include "sim_fixture.h"

namespace veldsim::test {
namespace {

class LibraryBodies : public SimFixture {
protected:
    // Bodies from the library are already GB2312 bytes, so they are posted raw.
    std::string Send(const std::string& gbBody) { return client_->PostRaw(gbBody); }
};

// The order of the calls matters: the login supplies the session for the rest, the empty lists are
// checked before any order exists, and the time query moves the price that the later buy is
// measured against.
TEST_F(LibraryBodies, EveryRequestThatTheLibraryFormsIsUnderstood) {
    std::string session = Value(Send(orva::FormUserLogin("7001", "pw&1")), "RETCODE");
    ASSERT_GT(std::atol(session.c_str()), 0);
    // This points into the session string, which must stay unchanged while the pointer is used.
    const char* s = session.c_str();

    EXPECT_EQ(Value(Send(orva::FormFirmInfo("7001", s)), "RETCODE"), "0");
    // An empty commodity id asks for all of them, here AG and OLD.
    EXPECT_EQ(Records(Send(orva::FormQueryCommodity("7001", s, ""))).size(), 2u);
    EXPECT_EQ(Value(Send(orva::FormSysTimeQuery("7001", s)), "CU_T"), "08:59:58");
    EXPECT_EQ(Value(Send(orva::FormHoldingQuery("7001", s, "", "", "")), "RETCODE"), "-202");
    EXPECT_EQ(Value(Send(orva::FormQueryTrade("7001", s)), "RETCODE"), "-202");

    // The market is at 101 after the time query: a buy at 99.00 rests.
    orva::OrderSubmitFields buy;
    buy.customerId = "700101";
    buy.buySell = "1";
    buy.commodityId = "99AG";
    buy.price = "99.00";
    buy.qty = "2";
    buy.settleBasis = "1";
    buy.closeMode = "2";
    buy.timeFlag = "2";
    std::string submitted = Send(orva::FormOrderSubmit("7001", s, buy));
    EXPECT_EQ(Value(submitted, "RETCODE"), "0") << submitted;
    // With the filters left empty the query returns the whole list, which holds just the one
    // order.
    auto orders = Records(Send(orva::FormMyWeekOrderQuery("7001", s, "", "", "", "", "")));
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Value(orders[0], "PRI"), "99.00");
    EXPECT_EQ(Value(orders[0], "QTY"), "2");
    EXPECT_EQ(Value(orders[0], "TYPE"), "1");
    EXPECT_EQ(Value(orders[0], "SE_F"), "1");
    EXPECT_EQ(Value(orders[0], "STA"), "1");
    // The order number is taken from the listing, since the cancellation has to name it.
    std::string no = Value(orders[0], "OR_N");
    EXPECT_EQ(Value(Send(orva::FormOrderCancel("7001", s, no.c_str())), "RETCODE"), "0");

    // A new password with markup characters and two-byte characters survives the round trip.
    std::string fresh = Utf8ToGb("新<密>&码");
    EXPECT_EQ(Value(Send(orva::FormChangePassword("7001", s, "pw&1", fresh.c_str())), "RETCODE"), "0");
    EXPECT_GT(std::atol(Value(Send(orva::FormUserLogin("7001", fresh.c_str())), "RETCODE").c_str()), 0);
    // A refused login answers with zero or less, so this shows that the old password has stopped
    // working.
    EXPECT_LT(std::atol(Value(Send(orva::FormUserLogin("7001", "pw&1")), "RETCODE").c_str()), 1);
}

}  // namespace
}  // namespace veldsim::test
