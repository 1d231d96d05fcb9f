// The layout of the per-day journal, shared by the writer and by the tools that read it back.
//
// Plain copy (tradeodr.txt): each entry is the time prefix, the whole text and CR LF.
// Enciphered copy (tradeodr.dat): each entry is three pieces, the time prefix, the text (at most
// kMaxCipheredText bytes of it) and CR LF. A piece is its meaningful length L as four
// little-endian bytes, then the L bytes zero-padded to whole cipher blocks and enciphered.
//
// Only constants and arithmetic live here, so that a tool may include it without the platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {
namespace journal {

// The time prefix: local year, month, day, hour, minute, second and millisecond.
constexpr char kTimePrefixFormat[] = "<%u-%02u-%02u %02u:%02u:%02u.%03u> ";
constexpr std::size_t kShortestPrefix = 24;   // a one-digit year
constexpr std::size_t kUsualPrefix = 26;      // a four-digit year
constexpr std::size_t kLongestPrefix = 27;    // a five-digit year, the most a 16-bit year field holds

constexpr char kLineEnd[] = "\r\n";
constexpr std::size_t kLineEndLength = 2;

// The enciphered copy keeps at most this much of a text; the plain copy keeps it all.
constexpr std::size_t kMaxCipheredText = 1024;

constexpr std::size_t kCipherBlock = 8;
constexpr std::size_t kPieceLengthBytes = 4;

// The enciphered bytes of a piece whose meaningful length is length.
constexpr std::size_t PaddedLength(std::size_t length)
{
    return (length + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
}

// The most bytes one entry of the enciphered copy can take.
constexpr std::size_t kLongestCipheredEntry = 3 * kPieceLengthBytes + PaddedLength(kLongestPrefix) +
                                              PaddedLength(kMaxCipheredText) +
                                              PaddedLength(kLineEndLength);

// The journal's texts are server replies, which the exchange refuses beyond 64 MiB, and short
// market messages; a reader takes a plain entry longer than this for a file that is no journal.
constexpr std::size_t kMaxPlainText = std::size_t{64} << 20;

// The four length bytes of a piece, little-endian.
inline std::uint32_t ReadPieceLength(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

inline void WritePieceLength(std::uint32_t length, std::uint8_t* at)
{
    at[0] = static_cast<std::uint8_t>(length);
    at[1] = static_cast<std::uint8_t>(length >> 8);
    at[2] = static_cast<std::uint8_t>(length >> 16);
    at[3] = static_cast<std::uint8_t>(length >> 24);
}

}  // namespace journal
}  // namespace orva
