// The journal cipher against vectors computed by make_des_vectors.py (an independent script), and
// the properties of its key handling and buffer operations.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/des_cipher.h"

namespace {

using orva::DesCipher;
using Block = std::array<std::uint8_t, 8>;

// Reads two digits at a time, so an odd digit at the end is dropped: "0A1" gives the single byte
// 0x0A.
std::vector<std::uint8_t> FromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Vector {
    std::string form;
    std::string key;            // the key bytes as a text (no zero byte inside)
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> result;
};

// A file that can't be opened gives an empty list, not an error; the test's check on the count is
// what reports it.
std::vector<Vector> LoadVectors()
{
    std::ifstream file(ORVA_DES_VECTORS);
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        Vector v;
        std::string key, plain, result;
        if (!(fields >> v.form >> key >> plain >> result)) continue;
        const auto keyBytes = FromHex(key);
        v.key.assign(keyBytes.begin(), keyBytes.end());
        v.plain = FromHex(plain);
        v.result = FromHex(result);
        vectors.push_back(v);
    }
    return vectors;
}

// Takes data by value and enciphers it onto itself, so callers keep their input, and the tests
// rely on Encipher accepting one buffer as source and destination.
std::vector<std::uint8_t> EncipherCopy(const DesCipher& cipher, std::vector<std::uint8_t> data)
{
    cipher.Encipher(data.data(), data.data(), data.size());
    return data;
}

TEST(DesCipher, MatchesIndependentVectorsAndDiffersFromStandardForms)
{
    const auto vectors = LoadVectors();
    ASSERT_GE(vectors.size(), 30u) << "vector file " << ORVA_DES_VECTORS;
    int journalForms = 0;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.form + " key of " + std::to_string(v.key.size()) + " bytes");
        DesCipher cipher(v.key.c_str());
        ASSERT_TRUE(cipher.Keyed());
        const auto out = EncipherCopy(cipher, v.plain);
        if (v.form == "veld") {
            ++journalForms;
            EXPECT_EQ(out, v.result);
            std::vector<std::uint8_t> back(8);
            cipher.Decipher(back.data(), out.data(), 8);
            EXPECT_EQ(back, v.plain);
        } else {
            // Neither the published form nor its bit-reversed mirror gives the journal's blocks.
            EXPECT_NE(out, v.result);
        }
    }
    // Without this count, a file whose form names no longer read "veld" would send its vectors to
    // the other branch, and the journal's own form would go untested.
    EXPECT_GE(journalForms, 10);
}

TEST(DesCipher, TransformBlockRoundTripsInPlaceAndApart)
{
    const DesCipher cipher("KDTQ5WLZ");
    const Block plain = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x55, 0xAA};
    Block out{}, back{};
    // The last argument picks the direction: false enciphers, true undoes it with the same round
    // keys.
    DesCipher::TransformBlock(out.data(), plain.data(), cipher.roundKeys1, false);
    EXPECT_NE(out, plain);
    DesCipher::TransformBlock(back.data(), out.data(), cipher.roundKeys1, true);
    EXPECT_EQ(back, plain);

    Block inPlace = plain;
    DesCipher::TransformBlock(inPlace.data(), inPlace.data(), cipher.roundKeys1, false);
    EXPECT_EQ(inPlace, out);
}

TEST(DesCipher, OnlyTheLowSevenBitsOfEachKeyByteCount)
{
    const std::string base = "ABCDEFGH";
    const std::vector<std::uint8_t> data = {'j', 'o', 'u', 'r', 'n', 'a', 'l', '1'};
    const auto reference = EncipherCopy(DesCipher(base.c_str()), data);
    for (std::size_t i = 0; i < base.size(); ++i) {
        SCOPED_TRACE("key byte " + std::to_string(i));
        std::string high = base, low = base;
        // For 'A' (0x41) the first flip gives 0xC1 and the second 0x40. Published DES ignores the
        // lowest bit of a key byte as parity; here the top bit is the one ignored. Neither flip
        // yields a zero byte, which would end the key early.
        high[i] = static_cast<char>(high[i] ^ 0x80);
        low[i] = static_cast<char>(low[i] ^ 0x01);
        EXPECT_EQ(EncipherCopy(DesCipher(high.c_str()), data), reference);
        EXPECT_NE(EncipherCopy(DesCipher(low.c_str()), data), reference);
    }
}

TEST(DesCipher, EightCharactersAreSingleAndNineAreTripleWithAZeroFilledSecondKey)
{
    const Block plain = {'<', '2', '0', '1', '3', '-', '0', '4'};

    const DesCipher eight("ABCDEFGH");
    EXPECT_EQ(eight.isTriple, 0);
    Block single{}, eightOut{};
    DesCipher::TransformBlock(single.data(), plain.data(), eight.roundKeys1, false);
    eight.Encipher(eightOut.data(), plain.data(), 8);
    EXPECT_EQ(eightOut, single);

    const DesCipher nine("ABCDEFGHI");
    EXPECT_EQ(nine.isTriple, 1);
    EXPECT_EQ(0, std::memcmp(nine.keyArea, "ABCDEFGHI\0\0\0\0\0\0\0", 16));
    // The second schedule is that of "I" followed by seven zero bytes, which is what a one-character
    // key builds as its first schedule.
    const DesCipher second("I");
    Block expected{};
    // The triple form with two keys: encipher with the first, decipher with the second, encipher
    // with the first again, each step working on the output of the one before.
    DesCipher::TransformBlock(expected.data(), plain.data(), eight.roundKeys1, false);
    DesCipher::TransformBlock(expected.data(), expected.data(), second.roundKeys1, true);
    DesCipher::TransformBlock(expected.data(), expected.data(), eight.roundKeys1, false);
    Block nineOut{};
    nine.Encipher(nineOut.data(), plain.data(), 8);
    EXPECT_EQ(nineOut, expected);
    EXPECT_NE(nineOut, single);
}

// With equal halves the middle decipher step undoes the first encipher step, which leaves a single
// encipher with that half.
TEST(DesCipher, EqualHalvesGiveSingleFormOfTheHalf)
{
    const std::vector<std::uint8_t> data(24, 0x5A);
    EXPECT_EQ(EncipherCopy(DesCipher("KDTQ5WLZKDTQ5WLZ"), data), EncipherCopy(DesCipher("KDTQ5WLZ"), data));
}

TEST(DesCipher, EncipherTouchesWholeBlocksOnly)
{
    const DesCipher cipher("KDTQ5WLZEUGJXSR7");
    std::uint8_t in[15];
    // The input runs from 1 to 15 and so never equals the 0xEE filling: a tail that was merely
    // copied would show in the check below.
    for (int i = 0; i < 15; ++i) in[i] = static_cast<std::uint8_t>(i + 1);
    std::uint8_t out[15];
    std::memset(out, 0xEE, sizeof out);
    cipher.Encipher(out, in, 15);

    std::uint8_t firstBlock[8];
    cipher.Encipher(firstBlock, in, 8);
    EXPECT_EQ(0, std::memcmp(out, firstBlock, 8));
    for (int i = 8; i < 15; ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i;

    std::uint8_t untouched[8];
    std::memset(untouched, 0xEE, sizeof untouched);
    // Lengths 0 and 7 hold no whole block, so neither call may write.
    cipher.Encipher(untouched, in, 0);
    cipher.Encipher(untouched, in, 7);
    for (std::uint8_t b : untouched) EXPECT_EQ(b, 0xEE);
}

TEST(DesCipher, RefusedKeysLeaveTheObjectAsItWas)
{
    const char seventeen[] = "KDTQ5WLZEUGJXSR7A";
    // Null, empty, and one character over the limit. The cast gives the list a single element
    // type; a bare nullptr would keep it from being deduced.
    for (const char* refused : {static_cast<const char*>(nullptr), "", seventeen}) {
        SCOPED_TRACE(refused ? std::string("\"") + refused + "\"" : std::string("null"));
        DesCipher fresh;
        EXPECT_FALSE(fresh.SetKey(refused));
        EXPECT_FALSE(fresh.Keyed());

        DesCipher keyed("ABCDEFGH");
        // Keeps the state from before the refused call, so a SetKey that cleared or partly filled
        // the key before refusing would be caught.
        const DesCipher before = keyed;
        EXPECT_FALSE(keyed.SetKey(refused));
        EXPECT_TRUE(keyed.Keyed());
        EXPECT_EQ(keyed.isTriple, before.isTriple);
        EXPECT_EQ(0, std::memcmp(keyed.keyArea, before.keyArea, sizeof keyed.keyArea));
        EXPECT_EQ(0, std::memcmp(keyed.roundKeys1, before.roundKeys1, sizeof keyed.roundKeys1));
    }
    // Sixteen characters are still accepted, which puts the limit between 16 and 17.
    EXPECT_TRUE(DesCipher().SetKey("KDTQ5WLZEUGJXSR7"));
}

}  // namespace
