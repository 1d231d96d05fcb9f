// The journal's block cipher: DES with the standard tables, in single or two-key triple form, in
// electronic code book mode, with this system's own bit conventions (bits numbered from the least
// significant bit of each byte, S-box results laid out least significant bit first, no exchange of
// the halves before the final permutation). Its output therefore differs from a standard DES
// library's; the enciphered journal files are defined by these conventions.
//
// The working storage of a transform lives on the stack of each call, so objects may be used from
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

class DesCipher {
public:
    using RoundKeys = std::uint8_t[16][48];     // one bit per element

    DesCipher() = default;
    explicit DesCipher(const char* key);        // calls SetKey; its result is not looked at
    virtual ~DesCipher() = default;

    // Builds the key schedules. False for a null, empty or over-long (more than 16 bytes) key; the
    // object is then left as it was.
    bool SetKey(const char* key);
    bool Keyed() const { return keyed_; }

    // Enciphers floor(length / 8) whole blocks from in to out (out may equal in).
    void Encipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const;
    // The reverse of Encipher, for tools that read the journal back.
    void Decipher(std::uint8_t* out, const std::uint8_t* in, std::size_t length) const;

    static void TransformBlock(std::uint8_t* out, const std::uint8_t* in, const RoundKeys& keys,
                               bool decipher);

    std::int32_t isTriple = 0;
    std::uint8_t keyArea[16] = {};
    RoundKeys roundKeys1 = {};
    RoundKeys roundKeys2 = {};

private:
    bool keyed_ = false;
};

}  // namespace orva
