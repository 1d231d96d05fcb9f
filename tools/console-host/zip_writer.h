// A zip archive of stored (uncompressed) entries, written whole in one go. The support bundle is
// a few small text files, so compression would buy little; and no system DLL of Windows writes a
// zip, so the writer is the console's own, the same on both builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

class ZipWriter {
public:
    // Adds an entry; the name uses '/' between folders and is UTF-8.
    void Add(const std::string& name, const std::string& bytes);
    // The whole archive. `when` is the entries' modification time in local time, as zip keeps it.
    std::string Archive(int year, int month, int day, int hour, int minute, int second) const;
    std::size_t Count() const { return entries_.size(); }

private:
    struct Entry {
        std::string name, bytes;
        std::uint32_t crc;
    };
    std::vector<Entry> entries_;
};

std::uint32_t Crc32(const std::string& bytes);

}  // namespace console
