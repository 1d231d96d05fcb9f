// Order submission: the request body, the identification of the new order, the files, and the
// results that OrderInsert hands back.
#include <fcntl.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "platform/platform.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

class OrderInsertTest : public OrdersTest {
protected:
    void Submit(const char* contract, double price, std::uint32_t volume, std::uint32_t side, std::uint32_t mode)
    {
        RequestBlock& r = Session().request;
        std::strcpy(r.textA, contract);
        std::strcpy(r.textB, "SHFE");
        std::memset(r.orderNumber, 0, sizeof r.orderNumber);
        std::memset(r.message, 0, sizeof r.message);
        r.price = price;
        r.volume = volume;
        r.side = side;
        r.openClose = mode;
        r.result = 12345;
        ServeRequest(kRequestPlaceOrder);
        EXPECT_TRUE(SlotFreed());
    }
    static std::string Listed(const char* number, const char* type, const char* seF, const char* price,
                              const char* qty, const char* contract = "99CU1205")
    {
        return Rec({{"OR_N", number}, {"TYPE", type}, {"SE_F", seF}, {"CO_I", contract}, {"PRI", price},
                    {"QTY", qty}, {"BAL", qty}, {"STA", "1"}});
    }
    std::string SubmitBody()
    {
        std::vector<RecordedRequest> sent = server_.RequestsNamed("ordersubmit");
        return sent.empty() ? std::string() : sent.back().body;
    }
    const RequestBlock& Request() const { return Session().request; }
};

struct ModeCase {
    const char* name;
    std::uint32_t side, mode;
    double price;
    const char* buySell;
    const char* priceText;
    const char* settle;
    const char* timeFlag;
    const char* listedType;
    const char* listedSeF;
    const char* listedPrice;
    const char* closeMode;      // left in veldooc.ini, "" for none
    char flag;                  // open/close flag of the posted record
};

// Shown by the test runner in place of the raw bytes of the case.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }


class OrderModeTest : public OrderInsertTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OrderModeTest, SendsTheModeAndIdentifiesTheOrder)
{
    const ModeCase& c = GetParam();
    std::strcpy(Session().exchanges.rows[0].code, "SHFE");
    std::strcpy(Session().exchanges.rows[0].customerId, "800101");
    SetProfile("veldodr.ini", "order", "OLD", "1");
    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(Listed("N9", c.listedType, c.listedSeF, c.listedPrice, "3", "99cu1205")));

    Submit("CU1205", c.price, 3, c.side, c.mode);

    const std::string body = SubmitBody();
    for (const std::string& part :
         {std::string("<USER_ID>8001</USER_ID>"), std::string("<CUSTOMER_ID>800101</CUSTOMER_ID>"),
          "<BUY_SELL>" + std::string(c.buySell) + "</BUY_SELL>", std::string("<COMMODITY_ID>99CU1205</COMMODITY_ID>"),
          "<PRICE>" + std::string(c.priceText) + "</PRICE>", std::string("<QTY>3</QTY>"),
          "<SETTLE_BASIS>" + std::string(c.settle) + "</SETTLE_BASIS>", std::string("<CLOSEMODE>2\r\n</CLOSEMODE>"),
          "<TIMEFLAG>\r\n" + std::string(c.timeFlag) + "\r\n</TIMEFLAG>", std::string("<SESSION_ID>31337</SESSION_ID>")})
        EXPECT_NE(body.find(part), std::string::npos) << part;

    EXPECT_EQ(Request().result, 0);
    EXPECT_STREQ(Request().orderNumber, "N9");
    // The price goes out clamped (the PRICE part above) while the host's request keeps what it wrote.
    EXPECT_EQ(Request().price, c.price);
    EXPECT_EQ(Profile("veldodr.ini", "order", "N9"), "1");
    EXPECT_EQ(Profile("veldooc.ini", "oc", "N9"), c.closeMode);
    // The snapshot was taken before the new order was entered.
    EXPECT_EQ(Profile("veldodr1.ini", "order", "OLD"), "1");
    EXPECT_EQ(Profile("veldodr1.ini", "order", "N9"), "");

    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0x15u);
    ASSERT_TRUE(notices[0].hasBlock);
    EXPECT_STREQ(notices[0].block.data() + 88, "N9");
    EXPECT_EQ(notices[0].block[102], c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OrderModeTest,
    ::testing::Values(
        ModeCase{"OpenBuy", 1, 0, 12.34, "1", "12.34", "1", "2", "1", "1", "12.34", "", '0'},
        ModeCase{"CloseSell", 0, 1, 12.34, "2", "12.34", "2", "2", "2", "2", "12.340", "1", '1'},
        ModeCase{"CloseToday", 0x101, 2, 12.3, "1", "12.30", "2", "1", "1", "2", "12.3", "2", '3'},
        ModeCase{"OtherModeIsAPlainClose", 1, 7, 5, "1", "5.00", "2", "2", "1", "2", "5", "1", '1'},
        ModeCase{"NegativePriceGoesOutAsZero", 1, 0, -4.5, "1", "0.00", "1", "2", "1", "1", "0", "", '0'},
        ModeCase{"NegativeZeroGoesOutAsZero", 1, 0, -0.0, "1", "0.00", "1", "2", "1", "1", "0", "", '0'}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(OrderInsertTest, PriceNotInHundredthsIsNotIdentified)
{
    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(Listed("N1", "1", "1", "12.34", "1") + Listed("N2", "1", "1", "12.35", "1")));
    Submit("CU1205", 12.345, 1, 1, 0);
    EXPECT_NE(SubmitBody().find("<PRICE>12.3"), std::string::npos);
    EXPECT_EQ(Request().result, 0);
    EXPECT_STREQ(Request().orderNumber, "0");
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Profile("veldodr.ini", "order", "N1"), "");
}

// A host may set a locale whose decimal point is a comma; the server is sent a point all the same.
TEST_F(OrderInsertTest, PriceGoesOutWithAPointWhateverTheHostsLocale)
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(Listed("N1", "1", "1", "4025.5", "1")));
    Submit("CU1205", 4025.5, 1, 1, 0);
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(SubmitBody().find("<PRICE>4025.50</PRICE>"), std::string::npos) << SubmitBody();
    // The list's price is read with a point too, so the new order is found.
    EXPECT_STREQ(Request().orderNumber, "N1");
    Drain();
}

TEST_F(OrderInsertTest, LaterOfTwoUnknownMatchesIsReportedAndKnownTwinsNeverTaken)
{
    SetProfile("veldodr.ini", "order", "K1", "1");
    SetProfile("veldodr.ini", "order", "K4", "1");
    Reply("ordersubmit", "");
    Reply("my_weekorder_query",
          ListReply(Listed("K1", "2", "2", "7.5", "2") + Listed("U2", "2", "2", "7.5", "2") +
                    Listed("U3", "2", "2", "7.5", "2") + Listed("W1", "1", "2", "7.5", "2") +   // other side
                    Listed("W2", "2", "1", "7.5", "2") +                                        // an opening
                    Listed("W3", "2", "2", "7.5", "3") +                                        // other quantity
                    Listed("W4", "2", "2", "7.5", "2", "99CU1206") +                            // other contract
                    Listed("K4", "2", "2", "7.5", "2")));
    Submit("CU1205", 7.5, 2, 0, 1);

    EXPECT_EQ(Request().result, 0);
    EXPECT_STREQ(Request().orderNumber, "U3");
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_STREQ(notices[0].block.data() + 88, "U3");
    for (const char* number : {"U2", "U3"}) {
        EXPECT_EQ(Profile("veldodr.ini", "order", number), "1") << number;
        EXPECT_EQ(Profile("veldooc.ini", "oc", number), "1") << number;
    }
    for (const char* number : {"W1", "W2", "W3", "W4"}) EXPECT_EQ(Profile("veldodr.ini", "order", number), "") << number;
    EXPECT_EQ(Profile("veldooc.ini", "oc", "K4"), "");
}

// Many orders at the submission's price, among others at other prices: each unknown twin is entered,
// and the last of them is taken, also when it lacks a price of its own and so has the next order's.
TEST_F(OrderInsertTest, EveryUnknownTwinOfManyIsEnteredAndTheLastIsTaken)
{
    SetProfile("veldodr.ini", "order", "K1", "1");
    std::string list = Listed("K1", "2", "2", "7.5", "2");
    for (int i = 1; i <= 12; ++i) {
        list += Listed(("U" + std::to_string(i)).c_str(), "2", "2", "7.50", "2");
        list += Listed(("P" + std::to_string(i)).c_str(), "2", "2", "8.5", "2");
    }
    list += Rec({{"OR_N", "L1"}, {"TYPE", "2"}, {"SE_F", "2"}, {"CO_I", "99CU1205"}, {"QTY", "2"}, {"STA", "1"}});
    list += Listed("W1", "1", "2", "7.5", "2") + Listed("P13", "2", "2", "9", "2");
    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(list));
    Submit("CU1205", 7.5, 2, 0, 1);

    EXPECT_STREQ(Request().orderNumber, "L1");
    Drain();
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(Profile("veldodr.ini", "order", ("U" + std::to_string(i)).c_str()), "1") << i;
        EXPECT_EQ(Profile("veldodr.ini", "order", ("P" + std::to_string(i)).c_str()), "") << i;
    }
    EXPECT_EQ(Profile("veldodr.ini", "order", "L1"), "1");
    EXPECT_EQ(Profile("veldodr.ini", "order", "W1"), "");
}

// Another writer changes the known orders between two submissions. A change of length shows in the
// file's stamp; a change of the same length within one tick of the clock shows in its bytes.
TEST_F(OrderInsertTest, KnownOrdersChangedByAnotherWriterAreSeen)
{
    const auto place = [&](const char* listedNumber) {
        server_.Clear();
        Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
        Reply("my_weekorder_query", ListReply(Listed(listedNumber, "1", "1", "5", "1")));
        Submit("CU1205", 5, 1, 1, 0);
        Drain();
        return std::string(Request().orderNumber);
    };
    WriteFile("veldodr.ini", "[order]\r\nA1=1\r\n");
    EXPECT_EQ(place("B1"), "B1");
    EXPECT_EQ(ReadFile("veldodr.ini"), "[order]\r\nA1=1\r\nB1=1\r\n");

    // The same length, the same file, and its time put back as it was.
    struct stat before;
    ASSERT_EQ(stat(FilePath("veldodr.ini").c_str(), &before), 0);
    {
        std::FILE* f = std::fopen(FilePath("veldodr.ini").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fputs("[order]\r\nA1=1\r\nC1=1\r\n", f);
        std::fclose(f);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, FilePath("veldodr.ini").c_str(), times, 0), 0);
    EXPECT_EQ(place("C1"), "0");
    EXPECT_EQ(place("B1"), "B1");

    // A file last written long ago, read, then given one more key by someone else.
    const struct timespec old[2] = {{before.st_mtim.tv_sec - 60, 0}, {before.st_mtim.tv_sec - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, FilePath("veldodr.ini").c_str(), old, 0), 0);
    EXPECT_EQ(place("D1"), "D1");
    ASSERT_TRUE(plat::ProfileWriteString("order", "E1", "1", (folder_ + "\\veldodr.ini").c_str()));
    EXPECT_EQ(place("E1"), "0");
    EXPECT_EQ(ReadFile("veldodr.ini"), "[order]\r\nA1=1\r\nC1=1\r\nB1=1\r\nD1=1\r\nE1=1\r\n");
}

TEST_F(OrderInsertTest, RefusalFillsTheMessageAndLeavesTheFiles)
{
    const std::string known = "[order]\r\nK1=1\r\n";
    for (const char* message : {"资金不足", static_cast<const char*>(nullptr)}) {
        WriteFile("veldodr.ini", known);
        server_.Clear();
        Reply("ordersubmit", Refusal(-12, message));
        Submit("CU1205", 12.34, 1, 1, 2);
        EXPECT_EQ(Request().result, -12);
        EXPECT_STREQ(Request().message, message != nullptr ? message : "服务器返回的结果无法识别");
        EXPECT_STREQ(Request().orderNumber, "");
        EXPECT_TRUE(server_.RequestsNamed("my_weekorder_query").empty());
        EXPECT_EQ(ReadFile("veldodr.ini"), known);
        EXPECT_FALSE(FileExists("veldodr1.ini"));
        EXPECT_FALSE(FileExists("veldooc.ini"));
        EXPECT_TRUE(Drain().empty());
    }
}

TEST_F(OrderInsertTest, ValuesThatDoNotFitTheirFieldsAreRefusedUnsent)
{
    struct Case {
        const char* contract;
        double price;
        bool refused;
    } cases[] = {{"ABCDEFGHIJKLM", 999999999999.99, false}, {"ABCDEFGHIJKLMN", 1, true}, {"CU1205", 1e12, true},
                 // Rounds up to "1000000000000.00", which would go out cut short.
                 {"CU1206", 999999999999.996, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contract);
        server_.Clear();
        Submit(c.contract, c.price, 1, 1, 0);
        if (c.refused) {
            EXPECT_EQ(Request().result, -1);
            EXPECT_NE(Request().message[0], '\0');
            EXPECT_TRUE(server_.Requests().empty());
        } else {
            EXPECT_NE(SubmitBody().find("<COMMODITY_ID>99ABCDEFGHIJKLM</COMMODITY_ID>"), std::string::npos);
            EXPECT_NE(SubmitBody().find("<PRICE>999999999999.99</PRICE>"), std::string::npos);
        }
    }
}

// A submission whose exchange failed, or whose reply does not say what the server did, may still
// have reached the server: the list decides.
TEST_F(OrderInsertTest, SubmissionOfUnknownOutcomeIsSettledByTheOrderList)
{
    const std::string page = "<html><body><h1>504 Gateway Time-out</h1></body></html>\n";
    const auto answerSubmit = [&](bool dropped) {
        if (dropped) Drop("ordersubmit"); else Reply("ordersubmit", page);
    };
    for (bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "exchange failed" : "reply without RETCODE");
        server_.Clear();
        const std::string number = dropped ? "N5" : "N6";
        answerSubmit(dropped);
        Reply("my_weekorder_query", ListReply(Listed(number.c_str(), "1", "1", "3", "4")));
        Submit("CU1205", 3, 4, 1, 0);
        EXPECT_EQ(Request().result, 0);
        EXPECT_EQ(std::string(Request().orderNumber), number);
        EXPECT_EQ(Profile("veldodr.ini", "order", number.c_str()), "1");
        std::vector<Notice> notices = Drain();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].code, 0x15u);

        // The order is not listed, or the list does not come either: nobody knows.
        for (const char* list : {"empty", "dropped", "without RETCODE"}) {
            SCOPED_TRACE(list);
            server_.Clear();
            answerSubmit(dropped);
            if (std::strcmp(list, "dropped") == 0) Drop("my_weekorder_query");
            else Reply("my_weekorder_query", std::strcmp(list, "empty") == 0 ? ListReply("") : page);
            Submit("CU1205", 3, 4, 1, 0);
            EXPECT_EQ(Request().result, -1);
            EXPECT_STREQ(Request().orderNumber, "0");
            EXPECT_STREQ(Request().message, "委托结果未知，请先查询委托再决定是否重新下单。");
            EXPECT_TRUE(Drain().empty());
        }
    }
}

// A submission that nothing can have carried to the server was not placed: the list is not read,
// so an older unknown order that happens to match is never taken for it.
TEST_F(OrderInsertTest, SubmissionThatWasNotSentIsNotMatchedToAnOlderTwin)
{
    Reply("my_weekorder_query", ListReply(Listed("N9", "1", "1", "3", "4")));
    plat::ArmFault(plat::FaultPoint::HttpSendRequest, 1, false);
    Submit("CU1205", 3, 4, 1, 0);
    plat::ClearFaults();
    EXPECT_EQ(Request().result, -1);
    EXPECT_STREQ(Request().message, "服务器已经断开，请重新连接!");
    EXPECT_TRUE(server_.RequestsNamed("my_weekorder_query").empty());
    EXPECT_EQ(Profile("veldodr.ini", "order", "N9"), "");
    EXPECT_TRUE(Drain().empty());
}

// Without the list the order files stay as they were, the snapshot included; with the list the
// snapshot is refreshed even when no order is identified.
TEST_F(OrderInsertTest, AcceptedSubmissionWithFailedListAnswersZero)
{
    SetProfile("veldodr.ini", "order", "K1", "1");
    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", Refusal(-1, "忙"));
    Submit("CU1205", 3, 4, 1, 0);
    EXPECT_EQ(Request().result, 0);
    EXPECT_STREQ(Request().orderNumber, "0");
    EXPECT_FALSE(FileExists("veldodr1.ini"));
    EXPECT_TRUE(Drain().empty());

    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(""));
    Submit("CU1205", 3, 4, 1, 0);
    EXPECT_EQ(Request().result, 0);
    EXPECT_EQ(Profile("veldodr1.ini", "order", "K1"), "1");
}

// The host's side of a submission: OrderInsert waits for the handler on the request worker and
// copies out the number or the message, into whichever buffers it was given.
TEST_F(OrderInsertTest, ExportHandsBackTheResultIntoTheBuffersGiven)
{
    struct Worker {
        plat::ThreadHandle thread = plat::StartThread(RequestWorker, nullptr);
        ~Worker()
        {
            Session().request.kind = kRequestStop;
            plat::SetEvent(Library().workEvent);
            plat::WaitForThreads(&thread, 1, 10000);
            plat::CloseThread(thread);
        }
    } worker;
    ASSERT_NE(worker.thread, nullptr);
    SetIdle();

    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(Listed("N7", "1", "1", "3", "1")));
    EXPECT_EQ(OrderInsert("CU1205", "SHFE", 3.0, 1, 1, 0, 0, nullptr, nullptr), 0);

    char number[128], message[256];
    std::strcpy(number, "untouched");
    std::strcpy(message, "untouched");
    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(Listed("N7", "1", "1", "3", "1") + Listed("N8", "1", "1", "3", "1")));
    EXPECT_EQ(OrderInsert("CU1205", "SHFE", 3.0, 1, 1, 0, 0, number, message), 0);
    EXPECT_STREQ(number, "N8");
    EXPECT_STREQ(message, "untouched");

    std::strcpy(number, "untouched");
    Reply("ordersubmit", Refusal(-12, "资金不足"));
    EXPECT_EQ(OrderInsert("CU1205", "SHFE", 3.0, 1, 1, 0, 0, number, message), -12);
    EXPECT_STREQ(number, "untouched");
    EXPECT_STREQ(message, "资金不足");
    Reply("ordersubmit", Refusal(-12, "资金不足"));
    EXPECT_EQ(OrderInsert("CU1205", "SHFE", 3.0, 1, 1, 0, 0, nullptr, nullptr), -12);
}

}  // namespace
}  // namespace orva::test
