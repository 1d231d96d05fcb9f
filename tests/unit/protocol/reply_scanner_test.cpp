#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "protocol/reply_scanner.h"

namespace orva {
namespace {

struct ExtractCase {
    const char* what;
    std::string reply;
    const char* tag;
    std::size_t skip;
    std::size_t size;
    bool found;
    std::string value;
};

TEST(ReplyScanner, ExtractsValuesByTheByteRules)
{
    const ExtractCase cases[] = {
        {"cut at the destination size", "<A>ABCDEFGHIJ</A>", "<A>", 0, 8, true, "ABCDEFG"},
        {"spaces trimmed at both ends", "<A>  12  </A>", "<A>", 0, 16, true, "12"},
        {"only spaces", "<A>   </A>", "<A>", 0, 16, true, ""},
        {"tab kept", "<A>\t5</A>", "<A>", 0, 16, true, "\t5"},
        {"empty element", "<A></A>", "<A>", 0, 16, true, ""},
        {"value at the end of the reply", "<B>1</B><A>xyz\n", "<A>", 0, 16, true, "xyz\n"},
        {"line feeds kept", "<A>\n1\n</A>", "<A>", 0, 16, true, "\n1\n"},
        {"first occurrence wins", "<A>1</A><A>2</A>", "<A>", 0, 16, true, "1"},
        {"case-sensitive tag", "<a>1</a>", "<A>", 0, 16, false, "untouched"},
        {"missing tag", "<B>1</B>", "<A>", 0, 16, false, "untouched"},
        {"two-byte character cut by the limit", "<A>ab\xB0\xA1</A>", "<A>", 0, 4, true, "ab\xB0"},
        {"two-byte character that fits", "<A>ab\xB0\xA1</A>", "<A>", 0, 5, true, "ab\xB0\xA1"},
        {"lead byte before '<'", "<A>ab\xB0</A>", "<A>", 0, 16, true, "ab\xB0"},
        {"lead byte at the end", "<A>ab\xB0", "<A>", 0, 16, true, "ab\xB0"},
        {"market prefix skipped", "<C>99AU0</C>", "<C>", 2, 16, true, "AU0"},
        {"skip stops at the value's end", "<C>9</C><D>x</D>", "<C>", 2, 16, true, ""},
        {"destination of one byte", "<A>xyz</A>", "<A>", 0, 1, true, ""},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.what);
        char dest[32];
        std::strcpy(dest, "untouched");
        bool found = ExtractTag(c.reply.c_str(), c.tag, c.skip, dest, c.size);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(std::string(dest), c.value);
    }
}

TEST(ReplyScanner, ExtractValueNeverWritesPastTheDestination)
{
    // Guard bytes around a small destination show any write past its size.
    char area[8];
    std::memset(area, '#', sizeof area);
    ExtractValue("\xB0\xA1\xB0\xA1\xB0\xA1", '<', area + 2, 4);
    EXPECT_EQ(std::string(area + 2), "\xB0\xA1\xB0");
    EXPECT_EQ(area[0], '#');
    EXPECT_EQ(area[1], '#');
    EXPECT_EQ(area[6], '#');
    EXPECT_EQ(area[7], '#');
}

TEST(ReplyScanner, ReadsNumbersAfterTags)
{
    struct {
        const char* reply;
        bool found;
        long value;
    } cases[] = {
        {"<RETCODE>-202</RETCODE>", true, -202},
        {"<RETCODE> 5</RETCODE>", true, 5},
        {"<RETCODE>\n1\n</RETCODE>", true, 1},
        {"<RETCODE>+7x</RETCODE>", true, 7},
        {"<RETCODE>abc</RETCODE>", true, 0},
        {"<RETCODE></RETCODE>", true, 0},
        {"<MESSAGE>3</MESSAGE>", false, 0},
        // Beyond 32 bits a number stops at the limit, on every build alike.
        {"<RETCODE>99999999999</RETCODE>", true, 2147483647L},
        {"<RETCODE>-99999999999</RETCODE>", true, -2147483647L - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        TagNumber n = ReadTagNumber(c.reply, "<RETCODE>");
        EXPECT_EQ(n.found, c.found);
        EXPECT_EQ(n.value, c.value);
    }
    EXPECT_DOUBLE_EQ(ReadDecimal(" 12.5"), 12.5);
    EXPECT_DOUBLE_EQ(ReadDecimal("-1.25e2<"), -125.0);
    EXPECT_DOUBLE_EQ(ReadDecimal("x1"), 0.0);
}

TEST(ReplyScanner, DecimalsAreDigitsWithFractionAndExponentOnly)
{
    // Only decimal digits, a fraction and an exponent count: the other forms a C library would
    // read (hexadecimal, infinity, not-a-number) are text that does not convert.
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"\t-3.5e-1x", -0.35}, {"+.5", 0.5}, {"7.", 7.0},        {"2e", 2.0},
        {"2e+", 2.0},         {"0x1A", 0.0}, {"-0X10", 0.0},
        {"inf", 0.0},         {"INFINITY", 0.0}, {"nan", 0.0},   {"-NaN(1)", 0.0},
        {".", 0.0},           {"-", 0.0},    {"", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ReadDecimal(c.text), c.value);
    }
}

// Numbers of a list are read without the C library where that gives the same value; these are
// compared, bit for bit, with the conversion of the whole number text, around the places where the
// short way hands over to the long one: nine and ten digits, 2^53, 22 and 23 decimals, an exponent.
TEST(ReplyScanner, NumbersReadAsTheirWholeTextConverts)
{
    const auto reference = [](const std::string& text) {
        double value = 0.0;
        const char* first = text.c_str();
        while (*first == ' ') ++first;
        if (*first == '+') ++first;
        std::from_chars(first, text.c_str() + text.size(), value);
        return value;
    };
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const char* const decimals[] = {
        "4000.00", "-0.50", "-0", "-0.000", "0.1", "0.3", "12.25", " +3.75", "0.07", "7.",
        "9007199254740991", "9007199254740992", "9007199254740993", "900719925474099.3", "900719925474100.3",
        "123456789012345678901234567890", "0.0000000000000000000001", "0.00000000000000000000001",
        "1.0000000000000000000001", "00000000000000000000000042.5", "2.5e3", "2.5E-3", "1e22", "3.14159265358979",
    };
    for (const char* text : decimals) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(sameBits(ReadDecimal(text), reference(text))) << ReadDecimal(text);
    }
    // Prices and quantities as a server writes them, many of them at random.
    std::mt19937_64 random(20121218);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t digits = random() % 100000000000000000ull;
        std::string text = std::to_string(digits);
        const std::size_t point = random() % (text.size() + 1);
        if (point < text.size()) text.insert(text.size() - point, ".");
        if (random() % 4 == 0) text.insert(0, "-");
        const double read = ReadDecimal(text.c_str());
        if (!sameBits(read, reference(text))) {
            ADD_FAILURE() << text << " read as " << read;
            break;
        }
    }

    struct {
        const char* text;
        long value;
    } integers[] = {
        {"999999999", 999999999L},  {"-999999999", -999999999L},     {"1000000000", 1000000000L},
        {"2147483647", 2147483647L}, {"2147483648", 2147483647L},     {"-2147483648", -2147483647L - 1},
        {"-2147483649", -2147483647L - 1}, {"0000000000000042", 42}, {" \t-12x", -12},
        {"+", 0},                   {"-", 0},                        {"12.9", 12},
    };
    for (const auto& c : integers) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadInteger(c.text), c.value);
    }
}

TEST(ReplyScanner, FieldMissingFromARecordIsTakenFromALaterOne)
{
    const char reply[] =
        "<RETCODE>0</RETCODE><RECS><REC><ID>1</ID></REC><REC><ID>2</ID></REC>"
        "<REC><ID>3</ID><BU_H>7.5</BU_H></REC></RECS>\n";
    std::string ids, bu;
    for (const char* rec = FindTag(reply, "<REC>"); rec != nullptr; rec = FindTag(rec + 5, "<REC>")) {
        const char* start = rec + 5;
        char id[8] = {}, value[8] = {};
        ExtractTag(start, "<ID>", 0, id, sizeof id);
        ExtractTag(start, "<BU_H>", 0, value, sizeof value);
        ids += id;
        bu += std::string(value) + ";";
    }
    EXPECT_EQ(ids, "123");
    EXPECT_EQ(bu, "7.5;7.5;7.5;");
}

ServerReply Completed(const char* text)
{
    ServerReply r;
    r.completed = true;
    r.text = text;
    return r;
}

TEST(ReplyScanner, JudgesRepliesByRetcodeAndMessage)
{
    ServerReply dropped;
    dropped.failure = "服务器已经断开，请重新连接!";
    ServerReply unsent = dropped;
    unsent.unsent = true;

    struct {
        const char* what;
        ServerReply reply;
        std::size_t textSize;
        bool failed, exchangeFailed, outcomeUnknown;
        long code;
        std::string text;
    } cases[] = {
        {"failed exchange", dropped, 128, true, true, true, 0, "服务器已经断开，请重新连接!"},
        {"exchange failed before sending", unsent, 128, true, true, false, 0, "服务器已经断开，请重新连接!"},
        {"refusal with message", Completed("<RETCODE>-3</RETCODE><MESSAGE> 无此用户 </MESSAGE>\n"), 128,
         true, false, false, -3, "无此用户"},
        {"message cut to the text area", Completed("<RETCODE>1</RETCODE><MESSAGE>abcdefgh</MESSAGE>"), 5,
         true, false, false, 1, "abcd"},
        {"refusal without message", Completed("<RETCODE>-202</RETCODE>"), 128, true, false, false, -202,
         "服务器返回的结果无法识别"},
        {"success", Completed("<RETCODE>0</RETCODE><MESSAGE>ok</MESSAGE>"), 128, false, false, false, 0, ""},
        {"letters read as 0", Completed("<RETCODE>OK</RETCODE>"), 128, false, false, false, 0, ""},
        // No RETCODE: not an answer of the server, whatever it holds, and nobody knows what happened.
        {"no RETCODE", Completed("<REC><ID>1</ID></REC>\n<MESSAGE>ok</MESSAGE>\n"), 128, true, false, true, 0,
         "服务器返回的结果无法识别"},
        {"a proxy's page", Completed("<html><head><title>502 Bad Gateway</title></head></html>\n"), 128, true,
         false, true, 0, "服务器返回的结果无法识别"},
        {"closing tag only", Completed("</RETCODE>0\n"), 128, true, false, true, 0, "服务器返回的结果无法识别"},
        {"empty completed reply", Completed(""), 128, true, false, true, 0, "服务器返回的结果无法识别"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Verdict v = JudgeReply(c.reply, c.textSize);
        EXPECT_EQ(v.failed, c.failed);
        EXPECT_EQ(v.exchangeFailed, c.exchangeFailed);
        EXPECT_EQ(v.outcomeUnknown, c.outcomeUnknown);
        EXPECT_EQ(v.unrecognised, c.failed && !c.exchangeFailed && c.code == 0);
        EXPECT_EQ(v.code, c.code);
        EXPECT_EQ(std::string(v.text), c.text);
    }
}

// Order numbers compare whole: every digit counts, however many, and only leading zeros, blanks
// and a plus sign do not. Nothing is cut or saturated to a machine word.
TEST(ReplyScanner, OrderNumbersCompareWhole)
{
    struct {
        const char* a;
        const char* b;
        bool same;
    } pairs[] = {
        {"400345678901", "400345678901", true},
        {"400345678901", "400345678902", false},
        {"2147483647", "2147483648", false},            // around 2^31
        {"2147483648", "4294967296", false},
        {"4294967296", "0", false},                     // 2^32 is not cut to 0
        {"9223372036854775807", "9223372036854775808", false},  // around 2^63
        {"9223372036854775808", "9223372036854775809", false},
        {"18446744073709551616", "0", false},           // 2^64
        {"123456789012345678901234567890", "123456789012345678901234567891", false},
        {"000400345678901", "400345678901", true},
        {"  +400345678901", "400345678901", true},
        {"\t\n400345678901<", "400345678901", true},   // white space before, the first non-digit ends it
        {"400345678901 lots", "400345678901", true},
        {"-400345678901", "400345678901", false},
        {"-0007", "-7", true},
        {"0009223372036854775808", "9223372036854775808", true},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " vs " + p.b);
        EXPECT_EQ(OrderNumber::Read(p.a) == OrderNumber::Read(p.b), p.same);
        EXPECT_FALSE(OrderNumber::Read(p.a).IsNone());
    }
    for (const char* none : {"", "0", "000", "-0", "+", "abc", "  ", "-x1"}) {
        SCOPED_TRACE(none);
        EXPECT_TRUE(OrderNumber::Read(none).IsNone());
        EXPECT_EQ(OrderNumber::Read(none), OrderNumber());
    }
}

// The record walk reads each field as a search from behind the record's "<REC>" would, including
// the fields that a record lacks and a later one supplies.
TEST(ReplyScanner, RecordWalkReadsFieldsAsASearchFromEachRecord)
{
    const std::string reply =
        "<RETCODE>0</RETCODE><REC><A>1</A><B>x</B></REC>\n<REC><A>2</A></REC>\n<REC><C>c</C></REC>\n"
        "<REC><A>4</A><B>y</B></REC>\n<REC></REC>\n";
    std::string seen;
    ServerReply r;
    r.completed = true;
    r.text = reply;
    ForEachRecord(r, [&](const RecordView& record) {
        for (const char* tag : {"<A>", "<B>", "<C>"}) {
            char walked[16] = "-", searched[16] = "-";
            const bool found = record.Extract(tag, 0, walked, sizeof walked);
            EXPECT_EQ(found, ExtractTag(record.Start(), tag, 0, searched, sizeof searched));
            EXPECT_STREQ(walked, searched);
            seen += walked;
        }
        seen += '|';
    });
    EXPECT_EQ(seen, "1xc|2yc|4yc|4y-|---|");
}

// Texts where a tag is not where a tokeniser would naively look: tags inside other tags, a '<' or
// '>' in a value, tags cut off by the end, a record's start inside a value, closing tags and "<REC>"
// asked for, and tags first asked for only on a later record. Each field is what a search from the
// record's start gives.
TEST(ReplyScanner, RecordWalkMatchesAPlainSearchOnAwkwardTexts)
{
    const char* const texts[] = {
        "<REC><<A>1<A<A>2<B>x>y</B><REC>>A>3<REC><A>4",
        "<REC><A>v<REC<REC><A><B>b<REC><B>",
        "<REC>\n<A>\n1\n</A><C></C><REC><a>low</a><A >sp</A ><REC><A>",
        "<REC><B>1<B>2<REC><REC><RE<REC>C><B>3</B>",
        "x<REC><A>1</A><REC><A>2</A>\n<REC>",
        "<REC><>empty<A>1<REC><><REC></A>closing",
        // Tags in another order from record to record, one twice, one whose name begins another's,
        // and a tag of one record cut off by the end of the reply.
        "<REC><A>1</A><B>2</B><C>3</C><REC><B>4</B><A>5</A><A>6</A><REC><AB>7</AB><A>8<REC><C>9</C><B",
        "<REC><A>  pad  </A><B></B><REC><A>1</A><B>x</B><REC><A>2<B>y</B></A><REC><A></A></B><B>z",
    };
    const char* const tags[] = {"<A>", "<B>", "<C>", "<REC>", "</A>", "<>", "<", "A>", ""};
    for (const char* text : texts) {
        // A fresh order of tags for each record, and some tags only from the second record on.
        for (std::size_t turn = 0; turn < 4; ++turn) {
            SCOPED_TRACE(std::string(text) + " turn " + std::to_string(turn));
            ServerReply r;
            r.completed = true;
            r.text = text;
            std::size_t record = 0;
            ForEachRecord(r, [&](const RecordView& view) {
                for (std::size_t i = 0; i < std::size(tags); ++i) {
                    const char* tag = tags[(i + turn * 3 + record) % std::size(tags)];
                    if (record == 0 && turn % 2 == 1 && i % 2 == 0) continue;
                    char walked[8] = "-", searched[8] = "-";
                    const bool found = view.Extract(tag, turn, walked, sizeof walked);
                    EXPECT_EQ(found, ExtractTag(view.Start(), tag, turn, searched, sizeof searched)) << tag;
                    EXPECT_STREQ(walked, searched) << tag;
                }
                ++record;
            });
        }
    }
}

// Lists whose records all lack the tags they are read for, or that hold nothing but empty records,
// still give every record its (empty) reading.
TEST(ReplyScanner, RecordWalkOverPathologicalLists)
{
    ServerReply r;
    r.completed = true;
    for (int i = 0; i < 200000; ++i) r.text += "<REC>";
    std::size_t records = 0, found = 0;
    ForEachRecord(r, [&](const RecordView& record) {
        char value[8];
        ++records;
        for (const char* tag : {"<OR_N>", "<BAL>", "<WD_T>"}) found += record.Extract(tag, 0, value, sizeof value);
    });
    EXPECT_EQ(records, 200000u);
    EXPECT_EQ(found, 0u);

    r.text = "<REC><BAL>1</BAL>";
    for (int i = 0; i < 5000; ++i) r.text += "<REC><OR_N>" + std::to_string(i) + "</OR_N>";
    r.text += "<WD_T>last</WD_T>";
    records = 0;
    ForEachRecord(r, [&](const RecordView& record) {
        char value[8] = "";
        if (records++ > 0) EXPECT_FALSE(record.Extract("<BAL>", 0, value, sizeof value));
        EXPECT_TRUE(record.Extract("<WD_T>", 0, value, sizeof value));
        EXPECT_STREQ(value, "last");
    });
    EXPECT_EQ(records, 5001u);
}

}  // namespace
}  // namespace orva
