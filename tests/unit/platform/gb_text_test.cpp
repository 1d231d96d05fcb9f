#include <gtest/gtest.h>

#include <string>

#include "platform/gb_text.h"

namespace {

using namespace plat::gb_text;

// Two rules for one code page. Replies and host texts are cut and searched with the wide one, so
// that 0x7F after a lead byte is stepped over as the second byte of a character, as the server
// writes it. The profile's write rule uses the narrow one: the system reads a profile through the
// conversion from the code page, which does not keep a lead byte before 0x7F, so such an entry
// would not read back as it was written (the profile round-trip table shows this on the system).
TEST(GbText, TwoByteRuleAndTheCodePagesNarrowerOne)
{
    struct {
        const char* bytes;
        bool pair;
        bool codePagePair;
    } cases[] = {
        {"\x81\x40", true, true},   {"\xFE\xFE", true, true},   {"\xB0\xA1", true, true},
        {"\x81\x7F", true, false},  {"\x80\x40", false, false}, {"\xFF\x40", false, false},
        {"\x81\x3F", false, false}, {"\x81\xFF", false, false}, {"\xB0", false, false},
        {"AB", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDoubleByte(c.bytes), c.pair) << c.bytes;
        const auto* b = reinterpret_cast<const unsigned char*>(c.bytes);
        EXPECT_EQ(IsCodePagePair(b[0], b[1]), c.codePagePair) << c.bytes;
        EXPECT_EQ(WholeCodePageCharacters(c.bytes), c.codePagePair || !IsLeadByte(b[0])) << c.bytes;
    }
}

TEST(GbText, APairCutByTheLengthIsNoPair)
{
    EXPECT_TRUE(IsDoubleByteAt("\xB0\xA1", 2, 0));
    EXPECT_FALSE(IsDoubleByteAt("\xB0\xA1", 1, 0));
}

// Second bytes that look like ASCII letters, ']' or '\' belong to their character.
TEST(GbText, FoldsAndSearchesStepOverWholeCharacters)
{
    EXPECT_EQ(Folded("Ab\x81\x41Z"), "ab\x81\x41z");
    EXPECT_TRUE(EqualNoCase("KEY\x81\x41", 5, "key\x81\x41", 5));
    EXPECT_FALSE(EqualNoCase("\x81\x41", 2, "\x81\x61", 2));
    EXPECT_EQ(FindSingle("\x81\x5D]", 3, ']'), 2u);
    EXPECT_EQ(FindSingle("\x95\x5C", 2, '\\'), 2u);
}

TEST(GbText, TrimsSpacesAndTabsOnly)
{
    EXPECT_EQ(Trimmed(" \t a b\t "), "a b");
    EXPECT_EQ(Trimmed("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(Trimmed(" \t"), "");
}

}  // namespace
