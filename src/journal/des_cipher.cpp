#include "journal/des_cipher.h"

#include <cstring>

#include "journal/des_tables.h"

// Map of this file:
//   1. The standard tables (journal/des_tables.h)
//   2. Bit arrays: bytes to bits, bits to bytes, permutation
//   3. Key schedule and the round function
//   4. DesCipher's operations
//
// Every transform keeps its bit arrays on its own stack. The arrays are small (a few hundred bytes),
// and keeping them local means two threads may encipher at once without a lock.

namespace orva {
namespace {

// ---------------------------------------------------------------------------------------------
// 1. Tables

using namespace des_tables;

// ---------------------------------------------------------------------------------------------
// 2. Bit arrays. Bit n (from 0) of a byte string is bit n % 8 of byte n / 8, bit 0 being the least
// significant: the journal files depend on this order, which is not the published one.

void BytesToBits(const std::uint8_t* bytes, std::size_t byteCount, std::uint8_t* bits)
{
    for (std::size_t n = 0; n < byteCount * 8; ++n) bits[n] = (bytes[n / 8] >> (n % 8)) & 1u;
}

void BitsToBytes(const std::uint8_t* bits, std::size_t byteCount, std::uint8_t* bytes)
{
    std::memset(bytes, 0, byteCount);
    for (std::size_t n = 0; n < byteCount * 8; ++n)
        bytes[n / 8] = static_cast<std::uint8_t>(bytes[n / 8] | (bits[n] << (n % 8)));
}

// out[i] = in[table[i] - 1]; out must not overlap in.
template <std::size_t N>
void Permute(const std::uint8_t* in, const std::uint8_t (&table)[N], std::uint8_t* out)
{
    for (std::size_t i = 0; i < N; ++i) out[i] = in[table[i] - 1];
}

// ---------------------------------------------------------------------------------------------
// 3. Key schedule and round function

void BuildRoundKeys(const std::uint8_t* key8, DesCipher::RoundKeys& keys)
{
    std::uint8_t keyBits[64];
    BytesToBits(key8, 8, keyBits);
    std::uint8_t cd[56];   // C is elements 0-27, D elements 28-55
    Permute(keyBits, kPermutedChoice1, cd);
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            const std::uint8_t c0 = cd[0];
            const std::uint8_t d0 = cd[28];
            std::memmove(cd, cd + 1, 27);
            std::memmove(cd + 28, cd + 29, 27);
            cd[27] = c0;
            cd[55] = d0;
        }
        Permute(cd, kPermutedChoice2, keys[round]);
    }
}

// f(R, K) for 32 elements of R and 48 of K; the S-box values are laid out least significant bit
// first, which is the second of the system's departures from the published order.
void RoundFunction(const std::uint8_t* right, const std::uint8_t* roundKey, std::uint8_t* result)
{
    std::uint8_t x[48];
    Permute(right, kExpansion, x);
    for (int i = 0; i < 48; ++i) x[i] ^= roundKey[i];

    std::uint8_t substituted[32];
    for (int j = 0; j < 8; ++j) {
        const std::uint8_t* b = x + 6 * j;
        const int row = 2 * b[0] + b[5];
        const int column = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
        const std::uint8_t v = kSBoxes[j][row][column];
        for (int k = 0; k < 4; ++k) substituted[4 * j + k] = (v >> k) & 1u;
    }
    Permute(substituted, kRoundPermutation, result);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 4. DesCipher

DesCipher::DesCipher(const char* key)
{
    SetKey(key);
}

bool DesCipher::SetKey(const char* key)
{
    if (key == nullptr || key[0] == '\0') return false;
    const std::size_t length = std::strlen(key);
    if (length > sizeof keyArea) return false;

    std::memset(keyArea, 0, sizeof keyArea);
    std::memcpy(keyArea, key, length);
    BuildRoundKeys(keyArea, roundKeys1);
    if (length > 8) {
        isTriple = 1;
        BuildRoundKeys(keyArea + 8, roundKeys2);
    } else {
        isTriple = 0;
    }
    keyed_ = true;
    return true;
}

void DesCipher::TransformBlock(std::uint8_t* out, const std::uint8_t* in, const RoundKeys& keys,
                               bool decipher)
{
    std::uint8_t raw[64];
    BytesToBits(in, 8, raw);
    std::uint8_t block[64];   // left half is elements 0-31, right half 32-63
    Permute(raw, kInitialPermutation, block);
    std::uint8_t* left = block;
    std::uint8_t* right = block + 32;
    std::uint8_t fOut[32];
    std::uint8_t saved[32];

    if (!decipher) {
        for (int round = 0; round < 16; ++round) {
            RoundFunction(right, keys[round], fOut);
            std::memcpy(saved, right, 32);
            for (int i = 0; i < 32; ++i) right[i] = left[i] ^ fOut[i];
            std::memcpy(left, saved, 32);
        }
    } else {
        for (int round = 15; round >= 0; --round) {
            RoundFunction(left, keys[round], fOut);
            std::memcpy(saved, left, 32);
            for (int i = 0; i < 32; ++i) left[i] = right[i] ^ fOut[i];
            std::memcpy(right, saved, 32);
        }
    }
    // The halves stay where the rounds left them; the published form exchanges them here.
    Permute(block, kFinalPermutation, raw);
    BitsToBytes(raw, 8, out);
}

void DesCipher::Encipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const
{
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
        TransformBlock(out + at, in + at, roundKeys1, false);
        if (isTriple == 1) {
            TransformBlock(out + at, out + at, roundKeys2, true);
            TransformBlock(out + at, out + at, roundKeys1, false);
        }
    }
}

void DesCipher::Decipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const
{
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
        TransformBlock(out + at, in + at, roundKeys1, true);
        if (isTriple == 1) {
            TransformBlock(out + at, out + at, roundKeys2, false);
            TransformBlock(out + at, out + at, roundKeys1, true);
        }
    }
}

}  // namespace orva
