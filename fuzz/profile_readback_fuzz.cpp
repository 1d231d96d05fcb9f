// The read-back property of the POSIX INI layer: on any file, a write that reports success reads
// back as the value written (as the profile calls return values: blanks trimmed at both ends and
// one pair of enclosing quotes removed), and every other key of the file reads as it did before.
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

// Keys that begin with '[' or ';' are written as lines that read back as a section header or a
// comment. Until the write refuses them, inputs with such keys are passed over; set this to true
// once it does, so that the property covers every key.
constexpr bool kCheckKeysOpeningWithBracketOrSemicolon = true;
// A section name whose last byte is the first byte of a two-byte character is written as a header
// whose closing ']' reads as that character's second byte, so the header names another section.
// Such inputs are passed over until the write refuses those names; then set this to true.
constexpr bool kCheckSectionsEndingInLeadByte = true;

constexpr std::uint32_t kListBytes = 1 << 16;
const char kMissing[] = "\x01\x02missing";

std::string Trim(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string AsRead(const std::string& written)
{
    const std::string value = Trim(written);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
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

// True when the last byte of text would pair with a ']' written after it.
bool EndsInLeadByte(const std::string& text)
{
    const std::string closed = text + "]";
    return plat::gb_text::FindSingle(closed.data(), closed.size(), ']') == closed.size();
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
    if (!kCheckKeysOpeningWithBracketOrSemicolon && !key.empty() && (key[0] == '[' || key[0] == ';'))
        return -1;

    const std::string section = Trim(in.section);
    if (!kCheckSectionsEndingInLeadByte && EndsInLeadByte(section)) return -1;

    const std::string path = fuzz::ScratchFolder() + "/readback.ini";
    fuzz::PutFile(path, in.file);
    std::vector<Entry> before;
    if (!Snapshot(path, &before)) return -1;

    if (plat::ProfileWriteString(in.section.c_str(), in.key.c_str(), in.value.c_str(), path.c_str())) {
        FUZZ_CHECK(Read(in.section, in.key, path) == AsRead(in.value));
        for (const Entry& e : before) {
            // Names are looked up trimmed; a name cut at a NUL of the file may trim to the key written.
            if (SameName(Trim(e.section), section) && SameName(Trim(e.key), key)) continue;
            FUZZ_CHECK(Read(e.section, e.key, path) == e.value);
        }
    }
    std::remove(path.c_str());
    return 0;
}
