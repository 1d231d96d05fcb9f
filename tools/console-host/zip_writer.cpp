/*
 * Builds a zip archive in memory as one string. Add stores a copy of each entry with its checksum;
 * Archive then makes a single pass over the entries, appending header, name and data to the output
 * while collecting the matching directory records in a second string. The directory goes after the
 * last entry, followed by the end record that tells where it starts. Archive changes no member, so
 * it can be called again, also after more entries are added.
 */
#include "zip_writer.h"

namespace console {

namespace {

void Put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    // Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04 on a machine of either byte
    // order.
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::uint32_t Crc32(const std::string& bytes)
{
    static std::uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Bits are taken lowest first, hence the right shift and the reflected form of the
            // polynomial.
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the starting value when there are no bytes, so empty input gives
    // 0.
    return crc ^ 0xFFFFFFFFu;
}

void ZipWriter::Add(const std::string& name, const std::string& bytes) { entries_.push_back({name, bytes, Crc32(bytes)}); }

std::string ZipWriter::Archive(int year, int month, int day, int hour, int minute, int second) const
{
    // Zip keeps an MS-DOS date and time: from 1980, to two seconds.
    if (year < 1980) year = 1980;
    // 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 0x6DAF, which reads back as 13:45:30.
    const std::uint32_t dosTime = (hour << 11) | (minute << 5) | (second / 2);
    const std::uint32_t dosDate = ((year - 1980) << 9) | (month << 5) | day;
    const std::uint32_t kUtf8Names = 1u << 11;
    std::string out, directory;
    for (const Entry& e : entries_) {
        // Taken before the header is written, because the directory must point at the header and
        // not at the data. After a first entry "a.txt" of 3 bytes the next offset is 30 + 5 + 3 =
        // 38.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t size = static_cast<std::uint32_t>(e.bytes.size());
        Put32(out, 0x04034B50);   // local file header
        Put16(out, 10);           // version needed: 1.0, stored
        Put16(out, kUtf8Names);
        Put16(out, 0);            // stored
        Put16(out, dosTime);
        Put16(out, dosDate);
        Put32(out, e.crc);
        // Compressed and uncompressed size, equal because the data is stored as it is.
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<std::uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += e.bytes;

        Put32(directory, 0x02014B50);   // central directory header
        Put16(directory, 20);           // made by: version 2.0, MS-DOS attributes
        Put16(directory, 10);
        Put16(directory, kUtf8Names);
        Put16(directory, 0);
        Put16(directory, dosTime);
        Put16(directory, dosDate);
        Put32(directory, e.crc);
        Put32(directory, size);
        Put32(directory, size);
        Put16(directory, static_cast<std::uint32_t>(e.name.size()));
        Put16(directory, 0);   // extra
        Put16(directory, 0);   // comment
        Put16(directory, 0);   // disk
        Put16(directory, 0);   // internal attributes
        Put32(directory, 0);   // external attributes
        Put32(directory, offset);
        directory += e.name;
    }
    // Must be read before the directory is appended, while out still ends at the last entry's
    // data.
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054B50);   // end of central directory
    Put16(out, 0);
    Put16(out, 0);
    // Entries on this disk, then in total; the same number, as the archive is never split.
    Put16(out, static_cast<std::uint32_t>(entries_.size()));
    Put16(out, static_cast<std::uint32_t>(entries_.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

}  // namespace console
