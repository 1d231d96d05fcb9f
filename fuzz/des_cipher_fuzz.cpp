// The journal cipher on arbitrary keys and data: a key is accepted exactly when it has 1 to 16
// bytes, deciphering undoes enciphering, enciphering in place gives what it gives into another
// buffer, and the bytes after the last whole block are never touched.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "journal/des_cipher.h"

namespace {

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string key = std::string(input.ConsumeRandomLengthString(20).c_str());
    const std::vector<std::uint8_t> plain = input.ConsumeRemainingBytes<std::uint8_t>();

    orva::DesCipher cipher;
    const bool keyed = cipher.SetKey(key.c_str());
    FUZZ_CHECK(keyed == (!key.empty() && key.size() <= 16));
    FUZZ_CHECK(cipher.Keyed() == keyed);
    if (!keyed) return 0;
    FUZZ_CHECK(cipher.isTriple == (key.size() > 8 ? 1 : 0));

    const std::size_t whole = plain.size() / 8 * 8;
    std::vector<std::uint8_t> enciphered(plain.size(), 0xA5);
    cipher.Encipher(enciphered.data(), plain.data(), plain.size());
    for (std::size_t i = whole; i < plain.size(); ++i) FUZZ_CHECK(enciphered[i] == 0xA5);

    std::vector<std::uint8_t> inPlace = plain;
    cipher.Encipher(inPlace.data(), inPlace.data(), inPlace.size());
    FUZZ_CHECK(SameBytes(inPlace.data(), enciphered.data(), whole));

    std::vector<std::uint8_t> back(plain.size(), 0x5A);
    cipher.Decipher(back.data(), enciphered.data(), enciphered.size());
    FUZZ_CHECK(SameBytes(back.data(), plain.data(), whole));
    for (std::size_t i = whole; i < plain.size(); ++i) FUZZ_CHECK(back[i] == 0x5A);

    // A cipher made from the same key enciphers the same way.
    const orva::DesCipher again(key.c_str());
    std::vector<std::uint8_t> second(plain.size());
    again.Encipher(second.data(), plain.data(), plain.size());
    FUZZ_CHECK(SameBytes(second.data(), enciphered.data(), whole));
    return 0;
}
