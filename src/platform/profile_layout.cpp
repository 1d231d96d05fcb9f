#include "platform/profile_layout.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gb_text.h"
#include "platform/profile_rules.h"

namespace plat {

std::string ProfileEntryLine(std::string_view key, std::string_view value)
{
    std::string line;
    line.reserve(key.size() + value.size() + 3);
    line.append(key.data(), key.size());
    line += '=';
    line.append(value.data(), value.size());
    line += "\r\n";
    return line;
}

namespace profile_layout {

std::string SectionText(std::string_view section, const ProfileEntryViews& entries)
{
    std::string text;
    if (entries.empty()) return text;
    // The profile calls write a section's name without the blanks around it.
    section = gb_text::Trimmed(section);
    std::size_t size = section.size() + 4;
    for (const auto& entry : entries) size += entry.first.size() + entry.second.size() + 3;
    text.resize(size);
    char* out = &text[0];
    const auto put = [&out](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    };
    put("[");
    put(section);
    put("]\r\n");
    for (const auto& entry : entries) {
        put(entry.first);
        put("=");
        put(entry.second);
        put("\r\n");
    }
    return text;
}

namespace {

// The bytes that no rule of a key or a value is about: printable ASCII but the blank, the '=' that
// ends a key, the brackets of a header and the quotes that a value loses. A key and a value of
// these alone pass every rule, which a list of thousands of order numbers need not be asked one by
// one.
struct PlainBytes {
    bool key[256] = {};
    bool value[256] = {};
    PlainBytes()
    {
        for (int c = 0x21; c <= 0x7E; ++c) key[c] = value[c] = true;
        for (unsigned char c : {'[', ']', '"', '\''}) key[c] = value[c] = false;
        key[static_cast<unsigned char>('=')] = false;
    }
};

bool AllIn(const bool (&table)[256], std::string_view text)
{
    for (char c : text)
        if (!table[static_cast<unsigned char>(c)]) return false;
    return true;
}

// The folded keys seen so far, by hash, in open addressing: a list's thousands of keys are told
// apart without a string or a node each.
class FoldedKeys {
public:
    explicit FoldedKeys(std::size_t count)
    {
        std::size_t slots = 16;
        while (slots < 2 * count) slots *= 2;
        slots_.assign(slots, 0);
    }
    // False when a key folded alike was added before.
    bool Add(std::string_view key)
    {
        const std::size_t at = bytes_.size();
        bytes_.append(key.data(), key.size());
        gb_text::FoldInPlace(&bytes_[at], key.size());
        const std::string_view folded(bytes_.data() + at, key.size());
        std::uint32_t hash = 2166136261u;
        for (char c : folded) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot] == 0) {
                keys_.push_back({at, key.size()});
                slots_[slot] = static_cast<std::uint32_t>(keys_.size());
                return true;
            }
            const Key& seen = keys_[slots_[slot] - 1];
            if (std::string_view(bytes_.data() + seen.at, seen.length) == folded) return false;
        }
    }

private:
    struct Key {
        std::size_t at;
        std::size_t length;
    };
    std::string bytes_;
    std::vector<Key> keys_;
    std::vector<std::uint32_t> slots_;     // 0 free, else the key's index + 1
};

}  // namespace

bool EntriesAllowed(const char* section, const ProfileEntryViews& entries)
{
    if (!section || !profile_rules::SectionAllowed(section)) return false;
    // Without a name there is no header to write: the profile calls take the lines before the
    // first header for the section "".
    if (gb_text::Trimmed(section).empty()) return false;
    static const PlainBytes plain;
    FoldedKeys names(entries.size());
    std::string key, value;
    for (const auto& entry : entries) {
        if (entry.first.empty()) return false;
        if (!AllIn(plain.key, entry.first) || !AllIn(plain.value, entry.second)) {
            key.assign(entry.first.data(), entry.first.size());
            value.assign(entry.second.data(), entry.second.size());
            if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return false;
            // Keys are written as given, so each must be one that a look-up finds under its own
            // name, and no two may match, or the second could never be read.
            if (gb_text::Trimmed(key).size() != key.size()) return false;
            if (!profile_rules::WriteAllowed(section, key.c_str(), value.c_str())) return false;
        }
        if (!names.Add(entry.first)) return false;
    }
    return true;
}

}  // namespace profile_layout
}  // namespace plat
