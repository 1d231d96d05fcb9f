// The order files as the handlers see them: a rebuild from a list leaves exactly the bytes that
// deleting the file and writing each key through the profile calls would leave (on Windows, the
// system's own calls), and look-ups see what the same request wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/order_files.h"
#include "session/order_record.h"
#include "session/session_state.h"
#include "temp_folder.h"

namespace orva {
namespace {

class OrderFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(Session().userFolder, 0, sizeof Session().userFolder);
        std::strcpy(Session().userFolder, (folder_.Path().string() + "\\").c_str());
    }
    void TearDown() override { std::memset(Session().userFolder, 0, sizeof Session().userFolder); }

    TempFolder folder_;
};

TEST_F(OrderFilesTest, RebuildWritesWhatKeyByKeyWritesWould)
{
    const std::vector<std::vector<const char*>> lists = {
        {"1001", "1002", "1003"},
        {"A7", "b8", "a7", " 9 ", "1001", "bad=key", "B8"},   // case twins, blanks, a key refused
        {"\xB6\xA9\xB5\xA5", "\xB6\xA9\xB5\xA5", "x"},           // GB2312 "订单" twice
        {";7", "[x", "[10]01", "8"},            // keys the profile calls read back, and one they refuse
    };
    for (const auto& list : lists) {
        plat::DeleteFile(folder_.Win("expected.ini").c_str());
        for (const char* key : list) plat::ProfileWriteString("order", key, "1", folder_.Win("expected.ini").c_str());
        OrderFiles files;
        for (const char* key : list) files.AddKnown(key);
        files.FinishKnown();
        EXPECT_EQ(folder_.Get(kKnownOrdersFile), folder_.Get("expected.ini")) << list.front();
        // A later request finds every number that was written.
        OrderFiles next;
        for (const char* key : list) {
            char value[8] = "";
            plat::ProfileGetString("order", key, "", value, sizeof value, folder_.Win("expected.ini").c_str());
            EXPECT_EQ(next.IsKnown(key), value[0] != '\0') << key;
        }
    }
}

TEST_F(OrderFilesTest, AnEmptyListLeavesNoFileAndDropsTheSnapshot)
{
    folder_.Put(kKnownOrdersFile, "[order]\r\n1=1\r\n");
    folder_.Put(kOrderSnapshotFile, "[order]\r\n1=1\r\n");
    OrderFiles files;
    files.FinishKnown();
    EXPECT_FALSE(folder_.Has(kKnownOrdersFile));
    EXPECT_FALSE(folder_.Has(kOrderSnapshotFile));
    EXPECT_FALSE(files.IsKnown("1"));
}

TEST_F(OrderFilesTest, LookUpsSeeTheRequestsOwnWrites)
{
    folder_.Put(kKnownOrdersFile, "[order]\r\n 11 =1\r\nAb=1\r\n501=\r\n");
    folder_.Put(kCloseModeFile, "[oc]\r\ndate=20120418\r\n31=2\r\n32=1\r\n");
    OrderFiles files;
    EXPECT_TRUE(files.IsKnown("11"));
    EXPECT_TRUE(files.IsKnown("aB"));
    EXPECT_FALSE(files.IsKnown("12"));
    EXPECT_FALSE(files.IsKnown("501"));     // a key without a value reads as missing
    files.RememberOrder("12", '2');
    EXPECT_TRUE(files.IsKnown("12"));
    EXPECT_EQ(files.CloseModeFlag('1', "12"), '3');
    EXPECT_EQ(files.CloseModeFlag('1', "31"), '3');
    EXPECT_EQ(files.CloseModeFlag('1', "32"), '1');
    EXPECT_EQ(files.CloseModeFlag('0', "31"), '0');     // an opening order is never marked

    // A second request reads the files afresh and finds what the first wrote.
    OrderFiles next;
    EXPECT_TRUE(next.IsKnown("12"));
    EXPECT_EQ(next.CloseModeFlag('1', "12"), '3');

    files.TakeSnapshot();
    EXPECT_TRUE(files.InSnapshot("12"));
    files.MarkReported("T1");
    EXPECT_TRUE(files.IsReported("t1"));
    files.AddReported("T2");
    files.FinishReported();
    EXPECT_FALSE(files.IsReported("T1"));
    EXPECT_TRUE(files.IsReported("T2"));
    EXPECT_EQ(folder_.Get(kReportedTradesFile), "[trade]\r\nT2=1\r\n");
}

// However the known-orders file stands, a newly placed order is added to it with exactly the bytes
// that the profile call would leave (on Windows, the system's own), in one request and then in the
// next; a rebuilt file takes its next key the same way.
TEST_F(OrderFilesTest, RememberedOrderLeavesTheBytesOfTheProfileCall)
{
    const struct {
        const char* name;
        const char* content;    // null: no file
    } cases[] = {
        {"Plain", "[order]\r\nOLD=1\r\n"},
        {"HeaderOnly", "[order]\r\n"},
        {"NoFile", nullptr},
        {"Empty", ""},
        {"LineFeedsOnly", "[order]\nOLD=1\n"},
        {"NoLastLineEnd", "[order]\r\nOLD=1"},
        {"BlankLineAtTheEnd", "[order]\r\nOLD=1\r\n\r\n"},
        {"SectionNotLast", "[order]\r\nOLD=1\r\n[other]\r\nx=1\r\n"},
        {"OtherSectionFirst", "[other]\r\nx=1\r\n[order]\r\nOLD=1\r\n"},
        {"UpperCaseHeader", "[ORDER]\r\nOLD=1\r\n"},
        {"CommentAndBlanks", "[order]\r\n;note=1\r\n OLD = 1 \r\n"},
        {"QuotedValue", "[order]\r\nOLD=\"1\"\r\n"},
        {"Rebuilt", "rebuild"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reference = folder_.Win("reference.ini");
        plat::DeleteFile(reference.c_str());
        plat::DeleteFile(folder_.Win(kKnownOrdersFile).c_str());
        if (c.content != nullptr && std::strcmp(c.content, "rebuild") == 0) {
            OrderFiles list;
            for (const char* key : {"R1", "r2"}) {
                list.AddKnown(key);
                plat::ProfileWriteString("order", key, "1", reference.c_str());
            }
            list.FinishKnown();
        } else if (c.content != nullptr) {
            folder_.Put(kKnownOrdersFile, c.content);
            folder_.Put("reference.ini", c.content);
        }
        for (const char* number : {"N1", "n2", " N3 "}) {
            OrderFiles files;
            EXPECT_FALSE(files.IsKnown(number));
            files.RememberOrder(number, '0');
            EXPECT_TRUE(files.IsKnown(number));
            ASSERT_TRUE(plat::ProfileWriteString("order", number, "1", reference.c_str()));
            EXPECT_EQ(folder_.Get(kKnownOrdersFile), folder_.Get("reference.ini")) << number;
        }
        OrderFiles next;
        EXPECT_TRUE(next.IsKnown("n1") && next.IsKnown("N2") && next.IsKnown("n3"));
    }
}

// The snapshot is a copy of the known orders as they stood, from one submission to the next, however
// another writer has changed either file in between.
TEST_F(OrderFilesTest, SnapshotHoldsTheKnownOrdersAsTheyStood)
{
    const struct {
        const char* name;
        void (*meddle)(const TempFolder& folder);
    } cases[] = {
        {"Untouched", [](const TempFolder&) {}},
        // The same length, and the time put back: only the bytes tell.
        {"SnapshotRewrittenInPlace",
         [](const TempFolder& f) {
             const auto time = std::filesystem::last_write_time(f.Path() / kOrderSnapshotFile);
             std::string bytes = f.Get(kOrderSnapshotFile);
             bytes[bytes.size() - 3] = '9';
             f.Put(kOrderSnapshotFile, bytes);
             std::filesystem::last_write_time(f.Path() / kOrderSnapshotFile, time);
         }},
        {"SnapshotGrown", [](const TempFolder& f) { f.Put(kOrderSnapshotFile, f.Get(kOrderSnapshotFile) + "X=1\r\n"); }},
        {"SnapshotGone", [](const TempFolder& f) { plat::DeleteFile(f.Win(kOrderSnapshotFile).c_str()); }},
        {"KnownOrdersRewritten", [](const TempFolder& f) { f.Put(kKnownOrdersFile, "[order]\nOTHER=1\n"); }},
        {"KnownOrdersGone", [](const TempFolder& f) { plat::DeleteFile(f.Win(kKnownOrdersFile).c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::DeleteFile(folder_.Win(kOrderSnapshotFile).c_str());
        folder_.Put(kKnownOrdersFile, "[order]\r\nOLD=1\r\n");
        for (const char* number : {"N1", "N2", "N3"}) {
            OrderFiles files;
            EXPECT_FALSE(files.IsKnown(number));
            const bool known = folder_.Has(kKnownOrdersFile);
            const std::string before = folder_.Get(kKnownOrdersFile);
            const std::string olderSnapshot = folder_.Get(kOrderSnapshotFile);
            files.TakeSnapshot();
            // Without known orders there is nothing to copy, and the snapshot stays as it was.
            const std::string snapshot = known ? before : olderSnapshot;
            EXPECT_EQ(folder_.Get(kOrderSnapshotFile), snapshot) << number;
            EXPECT_EQ(files.InSnapshot("OLD"), snapshot.find("OLD=1") != std::string::npos) << number;
            files.RememberOrder(number, '0');
            EXPECT_FALSE(files.InSnapshot(number));
            if (std::string(number) == "N1") c.meddle(folder_);
        }
    }
}

}  // namespace
}  // namespace orva
