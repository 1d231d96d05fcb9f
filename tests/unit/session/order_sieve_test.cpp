// The sieve that spares the identification of a submission from reading every listed order: it must
// never leave out a record whose price, read as the record walk reads an order, is the submission's,
// and it leaves out the plain prices that are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "session/order_sieve.h"
#include "protocol/reply_scanner.h"
#include "session/order_record.h"

namespace orva {
namespace {

// The records the walk reads with the given price, by the place of their "<REC>".
std::vector<std::size_t> WalkedAtPrice(const std::string& text, std::int64_t thousandths)
{
    ServerReply reply;
    reply.completed = true;
    reply.text = text;
    std::vector<std::size_t> found;
    ForEachRecord(reply, [&](const RecordView& record) {
        if (PriceInThousandths(ParseOrderMatchFields(record).price) == thousandths)
            found.push_back(static_cast<std::size_t>(record.Start() - reply.c_str()) - 5);
    });
    return found;
}

std::vector<std::size_t> AllRecords(const std::string& text)
{
    std::vector<std::size_t> all;
    for (std::size_t at = text.find("<REC>"); at != std::string::npos; at = text.find("<REC>", at + 1)) all.push_back(at);
    return all;
}

TEST(OrderSieve, PlainPricesAwayFromTheSubmissionAreLeftOut)
{
    const std::string text =
        "<RETCODE>0</RETCODE>\n"
        "<REC><OR_N>1</OR_N><PRI>3999.00</PRI></REC>\n"     // 0: a whole unit below
        "<REC><OR_N>2</OR_N><PRI> 4000 </PRI></REC>\n"      // 1
        "<REC><OR_N>3</OR_N><PRI>4000.0004</PRI></REC>\n"   // 2: the same in thousandths
        "<REC><OR_N>4</OR_N></REC>\n"                       // 3: takes the next record's price
        "<REC><OR_N>5</OR_N><PRI>4001</PRI></REC>\n"        // 4
        "<REC><OR_N>6</OR_N><PRI>4e3</PRI></REC>\n"         // 5: read as the walk reads it
        "<REC><OR_N>7</OR_N></REC>\n";                      // 6: no price at all, zero
    const std::vector<std::size_t> records = AllRecords(text);
    ASSERT_EQ(records.size(), 7u);
    const std::vector<std::size_t> at4000 = RecordsThatMayHavePrice(text, PriceInThousandths(4000.0));
    EXPECT_EQ(at4000, (std::vector<std::size_t>{records[1], records[2], records[5]}));
    EXPECT_EQ(at4000, WalkedAtPrice(text, PriceInThousandths(4000.0)));
    EXPECT_EQ(RecordsThatMayHavePrice(text, PriceInThousandths(4001.0)),
              (std::vector<std::size_t>{records[3], records[4]}));
    EXPECT_EQ(RecordsThatMayHavePrice(text, PriceInThousandths(0.0)), (std::vector<std::size_t>{records[6]}));
    EXPECT_TRUE(RecordsThatMayHavePrice("", PriceInThousandths(0.0)).empty());
}

// Lists made of pieces that the walk reads in its own ways (a record without its price, prices in
// every form the number reader takes, long values, two-byte characters, tags that only look like
// the two the sieve looks for, a text cut anywhere): every record the walk finds at the price is
// among the sieve's, and the sieve names records only, in list order.
TEST(OrderSieve, NeverLeavesOutARecordTheWalkReadsAtThePrice)
{
    const char* const prices[] = {
        "4000", "4000.00", " 4000.000 ", "4000.", "04000.0", "3999.9995", "3999.9999", "0.9999", "4000.0009", "4000.001", "3999.999",
        "4e3", "+4000", "-4000", "4000abc", "", "   ", "0", "0.0004", "\t4000", "4000\xB6\xA9", "\xB6\xA9",
        "999999999.999", "1234567890123", "4000                                                            ",
        "3000.00", "5000", ".4", "4000.0000000000000000000000001"};
    const char* const noise[] = {"", "<PRIX>4000</PRIX>", "<PR", "<RECORD>", "<R", "<P", "<<REC>", "<QTY>1</QTY>",
                                 "<PRI", "</PRI>", "<REC", "\xB6"};
    const double targets[] = {4000.0, 0.0, 3999.9995, 4000.001, 999999999.999, 3000.0};
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int list = 0; list < 400; ++list) {
        std::string text = "<RETCODE>0</RETCODE>\n";
        const std::uint32_t count = next(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            text += "<REC><OR_N>" + std::to_string(i) + "</OR_N>";
            if (next(4) != 0) text += std::string("<PRI>") + prices[next(std::size(prices))] + "</PRI>";
            text += noise[next(std::size(noise))];
            text += "<QTY>1</QTY></REC>\n";
        }
        if (next(3) == 0) text.resize(next(static_cast<std::uint32_t>(text.size()) + 1));
        const std::vector<std::size_t> records = AllRecords(text);
        for (const double target : targets) {
            SCOPED_TRACE(text);
            const std::int64_t thousandths = PriceInThousandths(target);
            const std::vector<std::size_t> sieved = RecordsThatMayHavePrice(text, thousandths);
            EXPECT_TRUE(std::is_sorted(sieved.begin(), sieved.end()));
            EXPECT_TRUE(std::includes(records.begin(), records.end(), sieved.begin(), sieved.end()));
            const std::vector<std::size_t> walked = WalkedAtPrice(text, thousandths);
            EXPECT_TRUE(std::includes(sieved.begin(), sieved.end(), walked.begin(), walked.end())) << target;
        }
    }
}

}  // namespace
}  // namespace orva
