// Reading server replies as flat text: a tag is found by plain substring search and its value is
// the bytes behind it up to the next '<'. Every handler and the watcher read replies through these
// few functions; none searches on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/server_reply.h"

namespace orva {

// The fixed text shown when a failed reply carries no MESSAGE.
extern const char kUnrecognisedReplyText[];     // "服务器返回的结果无法识别"

// The first occurrence of tag (e.g. "<RETCODE>") at or after from, or null.
const char* FindTag(const char* from, const char* tag);

// Copies the value starting at start, up to terminator or the end of the text, into dest (at most
// size - 1 bytes and a NUL), then trims spaces (0x20 only) at both ends.
void ExtractValue(const char* start, char terminator, char* dest, std::size_t size);

// Finds tag at or after from and extracts its value, skipping the first skip bytes of the value (a
// known prefix); the skip never runs past the end of the value. False (dest untouched) when the tag
// is missing.
bool ExtractTag(const char* from, const char* tag, std::size_t skip, char* dest, std::size_t size);

// Number rules: leading white space, an optional sign and decimal digits; no digits give 0.
long ReadInteger(const char* p);
// Decimal numbers with fraction and exponent; nothing convertible gives 0.0.
double ReadDecimal(const char* p);

struct TagNumber {
    bool found = false;
    long value = 0;
};
// FindTag from the start of text, then the integer right after the tag.
TagNumber ReadTagNumber(const char* text, const char* tag);

// Record walk of a list reply. Each "<REC>" starts a record, and a field of the record is the first
// occurrence of its tag from just behind that "<REC>" to the end of the reply: a tag that this record
// lacks is therefore taken from a later record that has it, as the server's clients have always read
// lists.
//
// A list is read in one pass. Moving to a record tokenises it once, from behind its "<REC>" up to
// the next "<REC>" (the next record's start, which the same pass finds; a closing tag is never
// looked for): every "<name>" in it whose tag has been asked for is noted with the place of its
// value, so that a field the record has is handed over without a search. Only a tag that the record
// lacks is searched for beyond it, with a cursor per tag that remembers where the tag was last
// found, so that a tag is looked for again only once the records have moved past that place and a
// tag that no later record has is never searched for again.
class RecordView {
public:
    explicit RecordView(const char* replyText);

    // Moves to the next record; false when there is none.
    bool Next();
    // The text just behind this record's "<REC>".
    const char* Start() const { return start_; }
    // As ExtractTag from Start(): false (dest untouched) when neither this record nor a later one
    // has the tag.
    bool Extract(const char* tag, std::size_t skip, char* dest, std::size_t size) const;

private:
    // The first occurrence of tag at or after position from, or npos.
    std::size_t Find(const char* tag, std::size_t tagLength, std::size_t from) const;
    // Notes the tags of the record that starts at from; returns where the next "<REC>" starts, or
    // the length of the text when this is the last record.
    std::size_t Tokenise(std::size_t from);
    // The cursor kept for tag, made when the tag is first asked for; null once there are as many
    // cursors as the walk keeps.
    struct Cursor;
    Cursor* CursorFor(const char* tag) const;

    struct Cursor {
        const char* tag;
        std::size_t tagLength;
        bool byName;            // "<name>" with neither '<' nor '>' in the name: found by the tokens
        std::size_t record;     // the record in which value was noted
        std::size_t value;      // where the value behind the tag starts in that record
        std::size_t valueLength;    // its bytes up to the next '<' or the end, or npos when not measured
        std::size_t at;         // first occurrence at or after some place no later than this record, or npos
        // The tag's bytes and a mask of as many bytes, for a tag of at most eight bytes, so that a
        // token is told to be this tag with one comparison.
        std::uint64_t word;
        std::uint64_t mask;
    };
    static constexpr std::size_t kCursors = 32;
    static constexpr std::size_t kSlots = 64;   // the name table: twice the cursors, a power of two
    static constexpr unsigned char kNoCursor = 0xFF;

    static std::uint32_t NameHash(const char* name, std::size_t length);
    // True when the bytes at p, of which at least `left` can be read, are the cursor's tag.
    static bool IsTagAt(const Cursor& cursor, const char* p, std::size_t left);

    const char* text_;
    std::size_t length_;
    const char* start_ = nullptr;
    std::size_t record_ = 0;            // 1 for the first record, 0 before it
    std::size_t recordEnd_ = 0;         // where this record's tokens end: the next "<REC>" or the end
    std::size_t nextRecord_ = 0;        // where the next "<REC>" starts, or npos
    bool started_ = false;
    mutable Cursor cursors_[kCursors];
    mutable std::size_t cursorCount_ = 0;
    mutable std::size_t hint_ = 0;      // the cursor after the one last asked for
    // Cursors of the tags found by name, by the hash of the name; kSlots entries, 0 free, else
    // the cursor's index + 1.
    mutable unsigned char slots_[kSlots] = {};
    // The bytes that follow '<' in a tag asked for by name, so that other tags (the closing ones,
    // for a start) are passed over at their second byte.
    mutable bool opens_[256] = {};
    // The records of a list mostly hold the same tags in the same order: for each cursor (and, in
    // the last entry, for a record's start) the cursor whose tag came next last time, or kNoCursor.
    // The tag expected next is compared first, and only a token that is not it is looked up by name.
    unsigned char follows_[kCursors + 1];
};

// Calls fn(const RecordView&) for every record of the reply, in order.
template <class Fn>
void ForEachRecord(const ServerReply& reply, Fn&& fn)
{
    RecordView record(reply.c_str());
    while (record.Next()) fn(static_cast<const RecordView&>(record));
}

// The verdict of a handler's reply, with the text the host is shown when it failed. A failed
// exchange fails with its failure text and code 0. A completed reply fails when it holds RETCODE
// with a non-zero value, and its text is the MESSAGE value read with the given capacity (the value
// cut to capacity - 1 bytes) or kUnrecognisedReplyText. A completed reply with RETCODE 0 has
// succeeded and has an empty text.
//
// A completed reply without any RETCODE is not an answer of the trade server at all (a proxy's
// error page, a page of some other service): it fails as unrecognised, with kUnrecognisedReplyText
// and code 0, and is never scanned for data, so that it cannot pass for an empty list.
//
// The outcome of the request is unknown when the server may have received it and no answer says
// what it did: an exchange that failed after the request may have gone out, or an unrecognised
// reply. A request that changes something at the server must then not be reported as refused.
constexpr std::size_t kVerdictTextBytes = 256;
constexpr std::size_t kFailureTextCapacity = 128;   // what the failure notices of the lists carry
struct Verdict {
    bool failed = false;
    bool exchangeFailed = false;
    bool unrecognised = false;
    bool outcomeUnknown = false;
    long code = 0;
    char text[kVerdictTextBytes] = {};
};
Verdict JudgeReply(const ServerReply& reply, std::size_t textCapacity = kFailureTextCapacity);

// An order number compared whole. It is read as the scanner reads an integer (leading white
// space, an optional sign, then decimal digits up to the first other byte), but nothing is cut to
// a machine word: a number of the server's twelve digits, or one longer than any word, keeps every
// digit, so that two orders are the same only when their numbers are. Leading zeros do not count,
// and a text without digits, or with only zeros, is no order number.
class OrderNumber {
public:
    OrderNumber() = default;
    static OrderNumber Read(const char* text);

    bool IsNone() const { return digits_.empty(); }
    bool operator==(const OrderNumber& other) const
    {
        return negative_ == other.negative_ && digits_ == other.digits_;
    }
    bool operator!=(const OrderNumber& other) const { return !(*this == other); }

private:
    bool negative_ = false;
    std::string digits_;    // without leading zeros; empty for none
};

// Copies a text into a fixed field of size bytes, zero-filling the rest. A host's text (a contract
// code, a password) is cut only between characters, never inside a two-byte one; a server's value
// keeps the byte cut of the scanner, which may split a character, since the host has always been
// given it that way. A null text is empty.
void CopyHostText(char* field, std::size_t size, const char* text);
void CopyServerText(char* field, std::size_t size, const char* text);

}  // namespace orva
