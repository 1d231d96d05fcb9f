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
// 32). For the even S-boxes these are bits 8i to 8i + 5 of R rotated left by one; for the odd ones
// the same bits of R rotated right by three. So each half of the key groups is one word to add, and
// each S-box one byte to look up.
inline std::uint32_t RotateLeft(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline std::uint32_t Round(const std::uint32_t (&sp)[8][64], std::uint32_t r, const std::uint32_t* key)
{
    const std::uint32_t even = RotateLeft(r, 1) ^ key[0];
    const std::uint32_t odd = RotateLeft(r, 29) ^ key[1];
    return sp[0][even & 0x3F] | sp[2][(even >> 8) & 0x3F] | sp[4][(even >> 16) & 0x3F] |
           sp[6][(even >> 24) & 0x3F] | sp[1][odd & 0x3F] | sp[3][(odd >> 8) & 0x3F] |
           sp[5][(odd >> 16) & 0x3F] | sp[7][(odd >> 24) & 0x3F];
}

// Per round, the key groups of the even S-boxes at bytes 0 to 3 of one word, those of the odd ones
// in another.
void Pack(const orva::DesCipher::RoundKeys& keys, std::uint32_t (&out)[16][2])
{
    for (int round = 0; round < 16; ++round) {
        out[round][0] = out[round][1] = 0;
        for (int j = 0; j < 8; ++j) {
            std::uint32_t group = 0;
            for (int k = 0; k < 6; ++k) group |= std::uint32_t{keys[round][6 * j + k]} << k;
            out[round][j % 2] |= group << (8 * (j / 2));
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

// Deciphers n blocks side by side: each round waits on the one before it, so one block alone
// leaves the processor idle between look-ups; independent blocks fill the wait.
template <int n>
void BlockDecipher::Blocks(std::uint64_t* blocks) const
{
    const Tables& t = TheTables();
    std::uint32_t left[n], right[n];
    for (int b = 0; b < n; ++b) {
        const std::uint64_t permuted = Permute(t.initial, blocks[b]);
        left[b] = static_cast<std::uint32_t>(permuted);
        right[b] = static_cast<std::uint32_t>(permuted >> 32);
    }
    // Deciphering rounds: the new R is the old L, the new L the old R with f(old L) added.
    auto decipher = [&](const Schedule& keys) {
        for (int round = 15; round >= 0; --round) {
            for (int b = 0; b < n; ++b) {
                const std::uint32_t l = right[b] ^ Round(t.sp, left[b], keys[round]);
                right[b] = left[b];
                left[b] = l;
            }
        }
    };
    auto encipher = [&](const Schedule& keys) {
        for (int round = 0; round < 16; ++round) {
            for (int b = 0; b < n; ++b) {
                const std::uint32_t r = left[b] ^ Round(t.sp, right[b], keys[round]);
                left[b] = right[b];
                right[b] = r;
            }
        }
    };
    // Enciphering was E1, then D2, then E1 in triple form; the final permutation of one transform
    // and the initial one of the next cancel, so only the outer two are applied.
    decipher(keys1_);
    if (triple_) {
        encipher(keys2_);
        decipher(keys1_);
    }
    for (int b = 0; b < n; ++b)
        blocks[b] = Permute(t.final, std::uint64_t{left[b]} | (std::uint64_t{right[b]} << 32));
}

void BlockDecipher::Decipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const
{
    constexpr int kLanes = 4;
    const std::size_t count = length / 8;
    std::uint64_t blocks[kLanes];
    for (std::size_t first = 0; first < count; first += kLanes) {
        const int lanes = count - first < kLanes ? static_cast<int>(count - first) : kLanes;
        for (int b = 0; b < lanes; ++b) {
            const std::uint8_t* from = in + 8 * (first + b);
            std::uint64_t block = 0;
            for (int i = 7; i >= 0; --i) block = (block << 8) | from[i];
            blocks[b] = block;
        }
        if (lanes == kLanes) {
            Blocks<kLanes>(blocks);
        } else {
            int b = 0;
            for (; b + 2 <= lanes; b += 2) Blocks<2>(blocks + b);
            if (b < lanes) Blocks<1>(blocks + b);
        }
        for (int b = 0; b < lanes; ++b) {
            std::uint8_t* to = out + 8 * (first + b);
            for (int i = 0; i < 8; ++i) to[i] = static_cast<std::uint8_t>(blocks[b] >> (8 * i));
        }
    }
}

}  // namespace journal_reader
