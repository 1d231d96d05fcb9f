#include "journal/des_cipher.h"

#include <cstring>

// Map of this file:
//   1. The standard tables (1-based entries, as published)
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

constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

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
