// The journal cipher's deciphering direction, table-driven. The library's cipher works one bit per
// array element, which is plain to check against its description and fast enough for the at most
// 1 KiB it enciphers per entry, but far too slow to read back a journal of gigabytes. This one
// packs the same bit order into machine words and folds the S-boxes and the round permutation into
// one table per S-box; a test holds the two to the same output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {
class DesCipher;
}

namespace journal_reader {

class BlockDecipher {
public:
    // Takes the key schedules (and the single or triple form) of a keyed cipher.
    explicit BlockDecipher(const orva::DesCipher& cipher);

    // The reverse of DesCipher::Encipher: floor(length / 8) whole blocks from in to out (out may
    // equal in).
    void Decipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const;

private:
    using Schedule = std::uint32_t[16][2];   // per round, the 6-bit key groups of the even and odd S-boxes
    template <int n>
    void Blocks(std::uint64_t* blocks) const;

    bool triple_ = false;
    Schedule keys1_ = {};
    Schedule keys2_ = {};
};

}  // namespace journal_reader
