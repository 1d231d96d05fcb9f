// The per-day trade journal: every entry goes to a plain copy and to an enciphered copy of
// length-prefixed pieces, both appended, never rewritten.
#pragma once

namespace orva {

// The default journal key, used when the setting is missing or malformed.
extern const char kDefaultJournalKey[];     // "KDTQ5WLZEUGJXSR7"

// True for a key of exactly 16 upper-case letters and digits.
bool IsValidJournalKey(const char* key);

// Appends one entry (time prefix, text, CR LF) to both files. Failures are silent.
void WriteJournalEntry(const char* plainPath, const char* cipherPath, const char* key,
                       const char* text);

}  // namespace orva
