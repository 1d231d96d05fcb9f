// Bit n of a block (from 0) is bit n % 8 of byte n / 8, which is bit n of the block read as a
// little-endian 64-bit word; the halves of the rounds are its low and high 32 bits. A permutation
// of the whole block is eight table look-ups, one per byte; the round function is eight look-ups
// in tables that give, for six bits of expanded and keyed input, the S-box's value already placed
// where the round permutation puts it.
#include "block_decipher.h"

#include "journal/des_cipher.h"
#include "journal/des_tables.h"

namespace journal_reader {
namespace {

using namespace orva::des_tables;

struct Tables {
    std::uint64_t initial[8][256];
    std::uint64_t final[8][256];
    std::uint32_t sp[8][64];

    Tables()
    {
        // out bit i = in bit table[i] - 1, spread over the input's bytes.
        auto permutation = [](const std::uint8_t (&table)[64], std::uint64_t (&out)[8][256]) {
            for (int byte = 0; byte < 8; ++byte) {
                for (int value = 0; value < 256; ++value) {
                    std::uint64_t bits = 0;
                    for (int i = 0; i < 64; ++i) {
                        const int from = table[i] - 1;
                        if (from / 8 == byte && ((value >> (from % 8)) & 1)) bits |= std::uint64_t{1} << i;
                    }
                    out[byte][value] = bits;
                }
            }
        };
        permutation(kInitialPermutation, initial);
        permutation(kFinalPermutation, final);
        // Six input bits b0..b5 are index bits 0..5; the value's bit m is element 4j + m before
        // the round permutation.
        for (int j = 0; j < 8; ++j) {
            for (int index = 0; index < 64; ++index) {
                auto b = [index](int k) { return (index >> k) & 1; };
                const int row = 2 * b(0) + b(5);
                const int column = 8 * b(1) + 4 * b(2) + 2 * b(3) + b(4);
                const int value = kSBoxes[j][row][column];
                std::uint32_t bits = 0;
                for (int i = 0; i < 32; ++i) {
                    const int from = kRoundPermutation[i] - 1;
                    if (from / 4 == j && ((value >> (from % 4)) & 1)) bits |= std::uint32_t{1} << i;
                }
                sp[j][index] = bits;
            }
        }
    }
};

const Tables& TheTables()
{
    static const Tables tables;
    return tables;
}

std::uint64_t Permute(const std::uint64_t (&table)[8][256], std::uint64_t block)
{
    std::uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte) out |= table[byte][(block >> (8 * byte)) & 0xFF];
    return out;
}

// f(R, K). The expansion takes, for S-box j, the elements 4j - 1 to 4j + 4 of R (counted round the
// 32): R rotated left by one and repeated past bit 32 puts them at bits 4j to 4j + 5.
inline std::uint32_t Round(const std::uint32_t (&sp)[8][64], std::uint32_t r, const std::uint8_t* key)
{
    const std::uint64_t e = (std::uint64_t{r} << 1) | (r >> 31) | (std::uint64_t{r} << 33);
    std::uint32_t f = 0;
    for (int j = 0; j < 8; ++j) f |= sp[j][((e >> (4 * j)) ^ key[j]) & 0x3F];
    return f;
}

void Pack(const orva::DesCipher::RoundKeys& keys, std::uint8_t (&out)[16][8])
{
    for (int round = 0; round < 16; ++round) {
        for (int j = 0; j < 8; ++j) {
            std::uint8_t group = 0;
            for (int k = 0; k < 6; ++k) group |= static_cast<std::uint8_t>(keys[round][6 * j + k] << k);
            out[round][j] = group;
        }
    }
}

}  // namespace

BlockDecipher::BlockDecipher(const orva::DesCipher& cipher) : triple_(cipher.isTriple == 1)
{
    TheTables();
    Pack(cipher.roundKeys1, keys1_);
    if (triple_) Pack(cipher.roundKeys2, keys2_);
}

std::uint64_t BlockDecipher::Block(std::uint64_t block) const
{
    const Tables& t = TheTables();
    const std::uint64_t permuted = Permute(t.initial, block);
    std::uint32_t left = static_cast<std::uint32_t>(permuted);
    std::uint32_t right = static_cast<std::uint32_t>(permuted >> 32);
    // Deciphering rounds: the new R is the old L, the new L the old R with f(old L) added.
    auto decipher = [&](const Schedule& keys) {
        for (int round = 15; round >= 0; --round) {
            const std::uint32_t l = right ^ Round(t.sp, left, keys[round]);
            right = left;
            left = l;
        }
    };
    auto encipher = [&](const Schedule& keys) {
        for (int round = 0; round < 16; ++round) {
            const std::uint32_t r = left ^ Round(t.sp, right, keys[round]);
            left = right;
            right = r;
        }
    };
    // Enciphering was E1, then D2, then E1 in triple form; the final permutation of one transform
    // and the initial one of the next cancel, so only the outer two are applied.
    decipher(keys1_);
    if (triple_) {
        encipher(keys2_);
        decipher(keys1_);
    }
    return Permute(t.final, std::uint64_t{left} | (std::uint64_t{right} << 32));
}

void BlockDecipher::Decipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const
{
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
        std::uint64_t block = 0;
        for (int i = 7; i >= 0; --i) block = (block << 8) | in[at + i];
        block = Block(block);
        for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(block >> (8 * i));
    }
}

}  // namespace journal_reader
