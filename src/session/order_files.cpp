#include "session/order_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gb_text.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "session/order_record.h"
#include "session/session_state.h"

namespace orva {

const char kKnownOrdersFile[] = "veldodr.ini";
const char kOrderSnapshotFile[] = "veldodr1.ini";
const char kCloseModeFile[] = "veldooc.ini";
const char kReportedTradesFile[] = "veldtrd.ini";

namespace {

const char kKnownOrdersSection[] = "order";
const char kCloseModeSection[] = "oc";
const char kReportedTradesSection[] = "trade";

// Keys and values lose their leading and trailing blanks, as the profile calls store them, and
// match in the folded form under which the profile calls compare them.
using plat::gb_text::FoldInPlace;
using plat::gb_text::Folded;
using plat::gb_text::IsBlank;

std::string_view TrimmedView(const char* text)
{
    return plat::gb_text::Trimmed(text);
}

// Keys by their folded form with their values, sorted by the folded key, one entry each, all in
// one buffer: a list of thousands of orders is read, looked up and rebuilt without a heap node or
// a string per key.
class FoldedTable {
public:
    // The value of the folded key, or null.
    bool Find(std::string_view folded, std::string_view* value) const
    {
        const auto it = LowerBound(folded);
        if (it == entries_.end() || Key(*it) != folded) return false;
        *value = Value(*it);
        return true;
    }
    // Adds the key, or gives it the value.
    void Put(std::string_view folded, std::string_view value)
    {
        const auto it = LowerBound(folded);
        const Entry entry = Store(folded, value);
        if (it != entries_.end() && Key(*it) == folded) *it = entry;
        else entries_.insert(it, entry);
    }
    // Builds the table from keys in any order: the first of keys spelled alike counts, as for a
    // look-up of the file.
    void AddUnsorted(std::string_view folded, std::string_view value) { entries_.push_back(Store(folded, value)); }
    void SortKeepingFirst()
    {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [this](const Entry& a, const Entry& b) { return Key(a) < Key(b); });
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [this](const Entry& a, const Entry& b) { return Key(a) == Key(b); }),
                       entries_.end());
    }
    void Reserve(std::size_t entries, std::size_t bytes)
    {
        entries_.reserve(entries);
        bytes_.reserve(bytes);
    }

private:
    struct Entry {
        std::uint32_t at;           // the folded key, and the value right behind it
        std::uint32_t keyLength;
        std::uint32_t valueLength;
    };
    std::string_view Key(const Entry& e) const { return std::string_view(bytes_.data() + e.at, e.keyLength); }
    std::string_view Value(const Entry& e) const
    {
        return std::string_view(bytes_.data() + e.at + e.keyLength, e.valueLength);
    }
    Entry Store(std::string_view folded, std::string_view value)
    {
        const Entry entry{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(folded.size()),
                          static_cast<std::uint32_t>(value.size())};
        bytes_.append(folded.data(), folded.size());
        bytes_.append(value.data(), value.size());
        return entry;
    }
    std::vector<Entry>::iterator LowerBound(std::string_view folded)
    {
        return std::lower_bound(entries_.begin(), entries_.end(), folded,
                                [this](const Entry& e, std::string_view key) { return Key(e) < key; });
    }
    std::vector<Entry>::const_iterator LowerBound(std::string_view folded) const
    {
        return std::lower_bound(entries_.begin(), entries_.end(), folded,
                                [this](const Entry& e, std::string_view key) { return Key(e) < key; });
    }

    std::string bytes_;
    std::vector<Entry> entries_;    // sorted by folded key once built
};

FoldedTable TableOfSection(const char* section, const char* path)
{
    FoldedTable table;
    auto entries = plat::ProfileReadSection(section, path);
    table.Reserve(entries.size(), entries.size() * 16);
    for (auto& entry : entries) table.AddUnsorted(Folded(entry.first), entry.second);
    table.SortKeepingFirst();
    return table;
}

// The keys of one section of one file, read at most once.
class KeySet {
public:
    KeySet(std::string path, const char* section) : path_(std::move(path)), section_(section) {}

    bool Contains(const char* key)
    {
        std::string_view value;
        return Value(key, &value) && !value.empty();
    }
    // The value stays valid until the set is next changed.
    bool Value(const char* key, std::string_view* value)
    {
        Load();
        const std::string_view name = TrimmedView(key);
        const std::string folded = Folded(name);
        if (values_.Find(folded, value)) return true;
        // Listings of a section leave out the keys that begin with ';' as comments, but a look-up
        // of such a key by name finds it: those few are asked for one by one.
        if (name.empty() || name[0] != ';') return false;
        char text[1024] = {};
        plat::ProfileGetString(section_, std::string(name).c_str(), "", text, sizeof text, path_.c_str());
        values_.Put(folded, text);
        return values_.Find(folded, value);
    }
    // One key written through the profile calls, and seen by later look-ups.
    void Write(const char* key, const char* value)
    {
        if (!plat::ProfileWriteString(section_, key, value, path_.c_str())) return;
        if (loaded_) values_.Put(Folded(TrimmedView(key)), TrimmedView(value));
    }
    // What the rebuild left, known without reading it back.
    void Replace(FoldedTable values)
    {
        values_ = std::move(values);
        loaded_ = true;
    }
    const std::string& Path() const { return path_; }

private:
    void Load()
    {
        if (loaded_) return;
        loaded_ = true;
        values_ = TableOfSection(section_, path_.c_str());
    }

    std::string path_;
    const char* section_;
    bool loaded_ = false;
    FoldedTable values_;
};

// A line that the profile calls read back as exactly this key and value, and that a file of such
// lines under its one header can be read without them: printable ASCII, a key that is neither a
// comment, a header nor blank at either end, a value neither blank at either end nor quoted.
bool IsPlainLine(std::string_view key, std::string_view value)
{
    if (key.empty() || key[0] == ';' || key[0] == '[' || IsBlank(key[0]) || IsBlank(key.back())) return false;
    if (!value.empty()) {
        if (IsBlank(value[0]) || IsBlank(value.back())) return false;
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) return false;
    }
    for (std::string_view text : {key, value}) {
        for (char c : text)
            if (c < 0x20 || c > 0x7E) return false;
    }
    return key.find('=') == std::string_view::npos;
}

// The entries that deleting a file and then writing each key with the profile calls would leave:
// one per distinct key in first-seen order (a key met again in another letter case keeps its first
// spelling and takes the later value), keys and values trimmed; the platform lays out their text.
class SectionRebuild {
public:
    explicit SectionRebuild(const char* section) : section_(section) {}

    void Add(const char* key, const char* value)
    {
        // What the profile calls would refuse to write is left out here too.
        if (!plat::ProfileWriteAllowed(section_, key, value)) return;
        const std::string_view name = TrimmedView(key);
        if (name.empty()) return;
        const std::string_view text = TrimmedView(value);
        // The key as spelled, the key folded, then the value, side by side in one buffer.
        const Entry entry{bytes_.size(), name.size(), text.size()};
        bytes_.append(name.data(), name.size());
        bytes_.append(name.data(), name.size());
        FoldInPlace(&bytes_[entry.at + name.size()], name.size());
        bytes_.append(text.data(), text.size());
        entries_.push_back(entry);
    }

    const char* Section() const { return section_; }

    // The entries point into the rebuild's own bytes and stay good until Clear.
    struct Result {
        plat::ProfileEntryViews entries;   // none when no key was added: the file is removed
        FoldedTable table;
        bool plain = true;                 // every line an IsPlainLine one
    };
    Result Build()
    {
        // Keys spelled alike are found side by side in folded order, earliest first: the first
        // keeps its place and spelling and takes the value of the last.
        std::vector<std::uint32_t> order(entries_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(order.begin(), order.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return Folded(entries_[a]) < Folded(entries_[b]); });
        Result result;
        result.table.Reserve(order.size(), bytes_.size());
        // The value each kept key ends with, by the key's place in the order added; npos: not kept.
        std::vector<std::size_t> valueOf(entries_.size(), std::string::npos);
        for (std::size_t g = 0; g < order.size();) {
            std::size_t h = g + 1;
            while (h < order.size() && Folded(entries_[order[h]]) == Folded(entries_[order[g]])) ++h;
            valueOf[order[g]] = order[h - 1];
            result.table.AddUnsorted(Folded(entries_[order[g]]), Value(entries_[order[h - 1]]));
            g = h;
        }
        result.entries.reserve(order.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (valueOf[i] == std::string::npos) continue;
            const std::string_view name = Name(entries_[i]);
            const std::string_view value = Value(entries_[valueOf[i]]);
            result.plain = result.plain && IsPlainLine(name, value);
            result.entries.emplace_back(name, value);
        }
        return result;
    }

    void Clear()
    {
        entries_.clear();
        bytes_.clear();
    }

private:
    struct Entry {
        std::size_t at;
        std::size_t nameLength;
        std::size_t valueLength;
    };
    std::string_view Name(const Entry& e) const { return std::string_view(bytes_.data() + e.at, e.nameLength); }
    std::string_view Folded(const Entry& e) const
    {
        return std::string_view(bytes_.data() + e.at + e.nameLength, e.nameLength);
    }
    std::string_view Value(const Entry& e) const
    {
        return std::string_view(bytes_.data() + e.at + 2 * e.nameLength, e.valueLength);
    }

    const char* section_;
    std::string bytes_;
    std::vector<Entry> entries_;   // in the order added
};

// Writes the rebuilt section, or removes the file when it has no key; *bytes, when given, is what
// the file now holds. False when the file may not hold what was built; a failed write (a full
// disk, say) keeps the last good file whole.
bool CommitRebuild(const std::string& path, const SectionRebuild& rebuild, const SectionRebuild::Result& rebuilt,
                   std::string* bytes = nullptr)
{
    return plat::ProfileReplaceSection(path.c_str(), rebuild.Section(), rebuilt.entries, bytes);
}

bool ReadWholeFile(const std::string& path, std::string* bytes)
{
    std::FILE* file = plat::OpenFile(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes->clear();
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, n);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

// The keys of a known-orders file that is "[order]" and plain lines, each ended by CR LF; false for
// any other file, which only the profile calls can read.
bool ReadPlainKnownOrders(const std::string& bytes, FoldedTable* table)
{
    static const char kHeader[] = "[order]\r\n";
    if (bytes.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
    std::size_t at = sizeof kHeader - 1;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) return false;
        const std::string_view line(bytes.data() + at, end - at);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        // A line of such a file holds no CR or LF, as IsPlainLine wants only printable bytes.
        if (!IsPlainLine(key, value)) return false;
        table->AddUnsorted(Folded(key), value);
        at = end + 2;
    }
    table->SortKeepingFirst();
    return true;
}

// The known orders of the session.
//
// Every submission looks its list's orders up in veldodr.ini, so the file's keys stay in memory
// from one request to the next, with the file's bytes and its stamp. Memory is used again only
// while the stamp is the one the file had when it was read or written: a file written by someone
// else has another stamp, except when it is written again with the same length within one tick of
// the file system's clock. So a file whose last write was under two seconds old when its stamp was
// taken is read again and its bytes compared, which costs a read and no parse; once the stamp is
// taken two seconds after the write, any later write moves it. A new key is added at the end of the
// file when the file is the plain form that the order list writes (its one section last, every
// line ended by CR LF), which is where the profile call would put it, and otherwise by the profile
// call itself.
constexpr std::int64_t kSettledAfterMs = 2000;

class KnownOrders {
public:
    static KnownOrders& Instance()
    {
        static KnownOrders instance;
        return instance;
    }

    // Held while the memory is used: the threads of the session hold the ServerLock anyway, but a
    // thread that log-out left behind no longer does.
    class Lock {
    public:
        Lock() { plat::EnterCriticalSection(&Instance().lock_); }
        ~Lock() { plat::LeaveCriticalSection(&Instance().lock_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

    // Makes memory true to the file at path (under Lock). The file that memory holds is looked at
    // without asking for its volume again; a file read afresh is stamped whole.
    void Refresh(const std::string& path)
    {
        plat::FileStamp stamp;
        const bool known = trusted_ && path == path_;
        std::string bytes;
        if (known && exists_ && plat::RestampFile(path.c_str(), stamp_, &stamp, settled_ ? nullptr : &bytes) &&
            stamp.SameContent(stamp_)) {
            if (settled_) return;
            if (bytes == content_) {
                stamp_ = stamp;
                settled_ = stamp.writeAgeMs >= kSettledAfterMs;
                return;
            }
        }
        const bool present = plat::GetFileStamp(path.c_str(), &stamp);
        if (known && !exists_ && !present) return;
        Reload(path, present, stamp);
    }

    bool Contains(const char* key)
    {
        const std::string_view name = TrimmedView(key);
        std::string_view value;
        if (keys_.Find(Folded(name), &value)) return !value.empty();
        // A comment key is found by name by the profile calls, though no listing shows it; a plain
        // file has none.
        if (name.empty() || name[0] != ';' || plain_ || !exists_) return false;
        char text[1024] = {};
        plat::ProfileGetString(kKnownOrdersSection, std::string(name).c_str(), "", text, sizeof text, path_.c_str());
        return text[0] != '\0';
    }

    // One key written (under Lock, after Refresh for the same path).
    void Write(const char* key, const char* value)
    {
        if (!plat::ProfileWriteAllowed(kKnownOrdersSection, key, value)) return;
        const std::string_view name = TrimmedView(key);
        const std::string folded = Folded(name);
        std::string_view old;
        // A key with blanks at its ends is left to the profile call, which is the one to say how
        // much of them it keeps.
        const bool bare = name.size() == std::strlen(key);
        if (exists_ && plain_ && bare && !keys_.Find(folded, &old) && IsPlainLine(name, value) && Append(name, value)) {
            keys_.Put(folded, value);
            return;
        }
        if (!plat::ProfileWriteString(kKnownOrdersSection, key, value, path_.c_str())) return;
        // The file now holds what only reading it tells; this request still sees its key.
        keys_.Put(folded, TrimmedView(value));
        trusted_ = false;
    }

    // What a rebuild wrote (or failed to write) to path.
    void Rebuilt(const std::string& path, SectionRebuild::Result rebuilt, std::string content, bool written)
    {
        path_ = path;
        keys_ = std::move(rebuilt.table);
        exists_ = !content.empty();
        plain_ = rebuilt.plain;
        content_ = std::move(content);
        trusted_ = written && (!exists_ || plat::GetFileStamp(path.c_str(), &stamp_));
        settled_ = trusted_ && exists_ && stamp_.writeAgeMs >= kSettledAfterMs;
        if (trusted_ && exists_ && stamp_.size != content_.size()) trusted_ = false;
    }

    // Makes the file at to a copy of the known-orders file (under Lock, after Refresh), as CopyFile
    // would, with nothing written when it holds those bytes already and only the new lines added
    // when it still holds the copy made here last, as it does from one submission to the next.
    void CopyTo(const std::string& to)
    {
        if (!trusted_) {
            // Memory does not tell what the file holds: the system copies it.
            copyKnown_ = false;
            if (plat::PathExists(path_.c_str())) plat::CopyFile(path_.c_str(), to.c_str(), false);
            return;
        }
        if (!exists_) return;
        if (copyKnown_ && to == copyPath_ && content_.size() > copy_.size() &&
            content_.compare(0, copy_.size(), copy_) == 0) {
            // By the rule that Refresh follows: a copy whose stamp may not have moved must still hold
            // its bytes.
            plat::FileStamp after;
            const std::string_view rest = std::string_view(content_).substr(copy_.size());
            if (plat::AppendToFile(to.c_str(), rest, copyStamp_, &after, copySettled_ ? nullptr : &copy_) ==
                plat::AppendOutcome::Appended) {
                copy_ = content_;
                copyStamp_ = after;
                copySettled_ = after.writeAgeMs >= kSettledAfterMs;
                copyKnown_ = after.size == copy_.size();
                return;
            }
        }
        // The whole copy, written only where the file holds other bytes.
        copyPath_ = to;
        copy_ = content_;
        copyKnown_ = plat::ReplaceFileContents(to.c_str(), content_) && plat::GetFileStamp(to.c_str(), &copyStamp_) &&
                     copyStamp_.size == copy_.size();
        copySettled_ = copyKnown_ && copyStamp_.writeAgeMs >= kSettledAfterMs;
    }
    // The copy is gone, or may have been changed.
    void ForgetCopy() { copyKnown_ = false; }

private:
    KnownOrders() { plat::InitCriticalSection(&lock_, 0); }

    void Reload(const std::string& path, bool present, const plat::FileStamp& stamp)
    {
        path_ = path;
        keys_ = FoldedTable();
        content_.clear();
        exists_ = present;
        plain_ = false;
        trusted_ = true;
        if (!present) return;
        stamp_ = stamp;
        settled_ = stamp.writeAgeMs >= kSettledAfterMs;
        // The stamp was taken before the read, so a write meanwhile shows in the next stamp.
        if (ReadWholeFile(path, &content_) && ReadPlainKnownOrders(content_, &keys_)) {
            plain_ = true;
            return;
        }
        keys_ = TableOfSection(kKnownOrdersSection, path.c_str());
        trusted_ = !content_.empty() || stamp.size == 0;
    }

    // Adds "key=value" and its line end at the end of the file that memory describes, provided the
    // file is still the one memory describes. A line that could not be written whole is cut off
    // again, so that no half entry is left. False when nothing was added.
    bool Append(std::string_view key, std::string_view value)
    {
        const std::string line = plat::ProfileEntryLine(key, value);
        plat::FileStamp after;
        if (plat::AppendToFile(path_.c_str(), line, stamp_, &after) != plat::AppendOutcome::Appended) return false;
        content_ += line;
        stamp_ = after;
        settled_ = after.writeAgeMs >= kSettledAfterMs;
        // Another writer in between, or no stamp to be had: the line is there, but what else is
        // must be read.
        if (after.size != content_.size()) trusted_ = false;
        return true;
    }

    plat::CriticalSection lock_;
    std::string path_;
    bool trusted_ = false;          // memory may serve the next request once its stamp agrees
    bool exists_ = false;
    bool plain_ = false;            // the file is ReadPlainKnownOrders' form, and a key goes at its end
    bool settled_ = false;
    plat::FileStamp stamp_;
    std::string content_;
    FoldedTable keys_;
    // The last copy made by CopyTo, as for the file itself.
    std::string copyPath_;
    bool copyKnown_ = false;
    bool copySettled_ = false;
    plat::FileStamp copyStamp_;
    std::string copy_;
};

// A thread that log-out gave up on no longer holds the lock that orders the file writes, and the
// files may already be the next session's: it leaves them alone.
bool MayWrite() { return ThreadServesCurrentSession(); }

}  // namespace

struct OrderFiles::State {
    std::string knownPath = UserFilePath(kKnownOrdersFile);
    bool knownRefreshed = false;
    KeySet snapshot{UserFilePath(kOrderSnapshotFile), kKnownOrdersSection};
    KeySet closeModes{UserFilePath(kCloseModeFile), kCloseModeSection};
    KeySet reported{UserFilePath(kReportedTradesFile), kReportedTradesSection};
    SectionRebuild knownRebuild{kKnownOrdersSection};
    SectionRebuild reportedRebuild{kReportedTradesSection};

    // The memory of the known orders, made true to the file once per request.
    KnownOrders& Known()
    {
        KnownOrders& known = KnownOrders::Instance();
        if (!knownRefreshed) {
            known.Refresh(knownPath);
            knownRefreshed = true;
        }
        return known;
    }
};

std::string UserFilePath(const char* fileName)
{
    const char* folder = Session().userFolder;
    return std::string(folder, strnlen(folder, sizeof Session().userFolder)) + fileName;
}

OrderFiles::OrderFiles() : state_(new State) {}
OrderFiles::~OrderFiles() = default;

bool OrderFiles::IsKnown(const char* orderNumber)
{
    KnownOrders::Lock lock;
    return state_->Known().Contains(orderNumber);
}

void OrderFiles::RememberOrder(const char* orderNumber, char closeMode)
{
    if (!MayWrite()) return;
    {
        KnownOrders::Lock lock;
        state_->Known().Write(orderNumber, "1");
    }
    if (closeMode == '1' || closeMode == '2') {
        const char mark[2] = {closeMode, '\0'};
        state_->closeModes.Write(orderNumber, mark);
    }
}

void OrderFiles::AddKnown(const char* orderNumber)
{
    state_->knownRebuild.Add(orderNumber, "1");
}

void OrderFiles::FinishKnown()
{
    if (!MayWrite()) return;
    SectionRebuild::Result rebuilt = state_->knownRebuild.Build();
    {
        KnownOrders::Lock lock;
        std::string content;
        const bool written = CommitRebuild(state_->knownPath, state_->knownRebuild, rebuilt, &content);
        KnownOrders::Instance().Rebuilt(state_->knownPath, std::move(rebuilt), std::move(content), written);
        state_->knownRebuild.Clear();
        state_->knownRefreshed = true;
        KnownOrders::Instance().ForgetCopy();
        plat::DeleteFile(state_->snapshot.Path().c_str());
    }
    state_->snapshot.Replace({});
}

void OrderFiles::TakeSnapshot()
{
    if (!MayWrite()) return;
    {
        KnownOrders::Lock lock;
        state_->Known().CopyTo(state_->snapshot.Path());
    }
    // The snapshot is read afresh on its next look-up.
    state_->snapshot = KeySet(state_->snapshot.Path(), kKnownOrdersSection);
}

bool OrderFiles::InSnapshot(const char* orderNumber)
{
    return state_->snapshot.Contains(orderNumber);
}

char OrderFiles::CloseModeFlag(char openClose, const char* orderNumber)
{
    if (openClose == '0' || orderNumber[0] == '\0') return openClose;
    std::string_view mark;
    return state_->closeModes.Value(orderNumber, &mark) && !mark.empty() && mark[0] == '2' ? '3' : openClose;
}

void OrderFiles::ApplyCloseMode(OrderRecord& record)
{
    record.openClose = CloseModeFlag(record.openClose, record.orderNumber);
}

void OrderFiles::RestampCloseModes(const char* tradeDate)
{
    const std::string path = UserFilePath(kCloseModeFile);
    char stamped[32];
    plat::ProfileGetString(kCloseModeSection, "date", "", stamped, sizeof stamped, path.c_str());
    if (std::strcmp(stamped, tradeDate) == 0) return;
    plat::DeleteFile(path.c_str());
    plat::ProfileWriteString(kCloseModeSection, "date", tradeDate, path.c_str());
}

bool OrderFiles::IsReported(const char* tradeNumber)
{
    return state_->reported.Contains(tradeNumber);
}

void OrderFiles::MarkReported(const char* tradeNumber)
{
    if (!MayWrite()) return;
    state_->reported.Write(tradeNumber, "1");
}

void OrderFiles::AddReported(const char* tradeNumber)
{
    state_->reportedRebuild.Add(tradeNumber, "1");
}

void OrderFiles::FinishReported()
{
    if (!MayWrite()) return;
    SectionRebuild::Result rebuilt = state_->reportedRebuild.Build();
    // Should the write fail, what the set believes is wrong only until the next request reads the
    // file afresh.
    CommitRebuild(state_->reported.Path(), state_->reportedRebuild, rebuilt);
    state_->reported.Replace(std::move(rebuilt.table));
    state_->reportedRebuild.Clear();
}

}  // namespace orva
