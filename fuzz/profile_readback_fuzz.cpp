// The read-back property of the POSIX INI layer: on any file, a write that reports success reads
// back exactly as the value written (a value that the profile calls would return otherwise, with
// blanks at its ends or enclosing quotes, is refused), and every other key that the file lists reads
// as it did before. The write's section and key may hold anything, '[' and ';' and two-byte
// characters included.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/gb_text.h"
#include "platform/platform.h"
#include "profile_input.h"

namespace {

constexpr std::uint32_t kListBytes = 1 << 16;
const char kMissing[] = "\x01\x02missing";

std::string Trim(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return plat::gb_text::EqualNoCase(a.data(), a.size(), b.data(), b.size());
}

// The names of a NUL-separated list, or false when the list did not fit.
bool Names(const char* section, const std::string& path, std::vector<std::string>* names)
{
    std::vector<char> list(kListBytes);
    const std::uint32_t n = plat::ProfileGetString(section, nullptr, "", list.data(), kListBytes, path.c_str());
    if (n >= kListBytes - 2) return false;
    for (std::size_t at = 0; at < n; at += std::strlen(list.data() + at) + 1) names->emplace_back(list.data() + at);
    return true;
}

std::string Read(const std::string& section, const std::string& key, const std::string& path)
{
    std::vector<char> value(kListBytes);
    plat::ProfileGetString(section.c_str(), key.c_str(), kMissing, value.data(), kListBytes, path.c_str());
    return value.data();
}

struct Entry {
    std::string section, key, value;
};

bool Snapshot(const std::string& path, std::vector<Entry>* entries)
{
    std::vector<std::string> sections;
    if (!Names(nullptr, path, &sections)) return false;
    for (const std::string& section : sections) {
        std::vector<std::string> keys;
        if (!Names(section.c_str(), path, &keys)) return false;
        for (const std::string& key : keys) entries->push_back({section, key, Read(section, key, path)});
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::ProfileInput in(data, size);
    const std::string key = Trim(in.key);

    const std::string section = Trim(in.section);

    const std::string path = fuzz::ScratchFolder() + "/readback.ini";
    fuzz::PutFile(path, in.file);
    std::vector<Entry> before;
    if (!Snapshot(path, &before)) return -1;

    if (plat::ProfileWriteString(in.section.c_str(), in.key.c_str(), in.value.c_str(), path.c_str())) {
        FUZZ_CHECK(Read(in.section, in.key, path) == in.value);
        for (const Entry& e : before) {
            // Names are looked up trimmed; a name cut at a NUL of the file may trim to the key written.
            if (SameName(Trim(e.section), section) && SameName(Trim(e.key), key)) continue;
            FUZZ_CHECK(Read(e.section, e.key, path) == e.value);
        }
    }

    // A section written whole reads back as given, and holds what writing its keys one by one into
    // a new file leaves.
    const plat::ProfileEntryViews whole = {{in.key, in.value}, {"zz", "2"}};
    std::string bytes;
    if (plat::ProfileReplaceSection(path.c_str(), in.section.c_str(), whole, &bytes)) {
        FUZZ_CHECK(fuzz::GetFile(path) == bytes);
        FUZZ_CHECK(Read(in.section, in.key, path) == in.value);
        FUZZ_CHECK(Read(in.section, "zz", path) == "2");
        const std::string byKeys = fuzz::ScratchFolder() + "/by-keys.ini";
        std::remove(byKeys.c_str());
        for (const auto& entry : whole) {
            FUZZ_CHECK(plat::ProfileWriteString(in.section.c_str(), std::string(entry.first).c_str(),
                                                std::string(entry.second).c_str(), byKeys.c_str()));
        }
        FUZZ_CHECK(fuzz::GetFile(byKeys) == bytes);
        std::remove(byKeys.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
