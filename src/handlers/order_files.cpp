#include "handlers/order_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "handlers/order_record.h"
#include "handlers/session_state.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"

namespace orva {

const char kKnownOrdersFile[] = "veldodr.ini";
const char kOrderSnapshotFile[] = "veldodr1.ini";
const char kCloseModeFile[] = "veldooc.ini";
const char kReportedTradesFile[] = "veldtrd.ini";

namespace {

const char kKnownOrdersSection[] = "order";
const char kCloseModeSection[] = "oc";
const char kReportedTradesSection[] = "trade";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Keys and values lose their leading and trailing blanks, as the profile calls store them.
std::string Trimmed(const char* text)
{
    const char* end = text + std::strlen(text);
    while (text < end && IsBlank(*text)) ++text;
    while (end > text && IsBlank(end[-1])) --end;
    return std::string(text, end);
}

// The form under which the profile calls match a key: ASCII letters in one case, the bytes of a
// two-byte character as they are.
std::string Folded(const std::string& key)
{
    std::string folded = key;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        if (IsDoubleByteChar(folded.c_str() + i)) {
            ++i;
        } else if (folded[i] >= 'A' && folded[i] <= 'Z') {
            folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
        }
    }
    return folded;
}

// Keys by their folded form, in a vector sorted by it: a list of thousands of orders is read, looked
// up and rebuilt without a heap node per key.
using FoldedValues = std::vector<std::pair<std::string, std::string>>;

bool FoldedLess(const std::pair<std::string, std::string>& entry, const std::string& folded)
{
    return entry.first < folded;
}

// Sorts by folded key and keeps the first entry of each key, which is the one a look-up finds.
void SortKeepingFirst(FoldedValues& values)
{
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    values.erase(std::unique(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 values.end());
}

// The keys of one section of one file, read at most once.
class KeySet {
public:
    KeySet(std::string path, const char* section) : path_(std::move(path)), section_(section) {}

    bool Contains(const char* key)
    {
        const std::string* value = Value(key);
        return value != nullptr && !value->empty();
    }
    // The value stays valid until the set is next changed.
    const std::string* Value(const char* key)
    {
        Load();
        const std::string name = Trimmed(key);
        std::string folded = Folded(name);
        auto it = std::lower_bound(values_.begin(), values_.end(), folded, FoldedLess);
        if (it != values_.end() && it->first == folded) return &it->second;
        // Listings of a section leave out the keys that begin with ';' as comments, but a look-up
        // of such a key by name finds it: those few are asked for one by one.
        if (name.empty() || name[0] != ';') return nullptr;
        char value[1024] = {};
        plat::ProfileGetString(section_, name.c_str(), "", value, sizeof value, path_.c_str());
        return &values_.emplace(it, std::move(folded), value)->second;
    }
    // One key written through the profile calls, and seen by later look-ups.
    void Write(const char* key, const char* value)
    {
        if (!plat::ProfileWriteString(section_, key, value, path_.c_str())) return;
        if (!loaded_) return;
        std::string folded = Folded(Trimmed(key));
        auto it = std::lower_bound(values_.begin(), values_.end(), folded, FoldedLess);
        if (it != values_.end() && it->first == folded) it->second = Trimmed(value);
        else values_.emplace(it, std::move(folded), Trimmed(value));
    }
    // What the rebuild left, known without reading it back: sorted by folded key, one entry each.
    void Replace(FoldedValues values)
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
        // The first of keys spelled alike counts, as for a look-up.
        auto entries = plat::ProfileReadSection(section_, path_.c_str());
        values_.reserve(entries.size());
        for (auto& entry : entries) values_.emplace_back(Folded(entry.first), std::move(entry.second));
        SortKeepingFirst(values_);
    }

    std::string path_;
    const char* section_;
    bool loaded_ = false;
    FoldedValues values_;   // sorted by folded key
};

// The text that deleting a file and then writing each key with the profile calls would leave:
// "[section]", then "key=value" per distinct key in first-seen order (a key met again in another
// letter case keeps its first spelling and takes the later value), keys and values trimmed, CR LF
// line ends, no blank lines.
class SectionRebuild {
public:
    explicit SectionRebuild(const char* section) : section_(section) {}

    void Add(const char* key, const char* value)
    {
        // What the profile calls would refuse to write is left out here too.
        if (!plat::ProfileWriteAllowed(section_, key, value)) return;
        std::string name = Trimmed(key);
        if (name.empty()) return;
        std::string folded = Folded(name);
        entries_.push_back({std::move(name), Trimmed(value), std::move(folded)});
    }
    // Writes the file, or removes it when no key was added. The known keys are handed to the set.
    void Commit(KeySet& set)
    {
        // Keys spelled alike are found side by side in folded order, earliest first: the first
        // keeps its place and spelling and takes the value of the last.
        std::vector<std::size_t> order(entries_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [this](std::size_t a, std::size_t b) { return entries_[a].folded < entries_[b].folded; });
        FoldedValues values;
        values.reserve(order.size());
        std::vector<bool> kept(entries_.size(), false);
        for (std::size_t g = 0; g < order.size();) {
            std::size_t h = g + 1;
            while (h < order.size() && entries_[order[h]].folded == entries_[order[g]].folded) ++h;
            Entry& first = entries_[order[g]];
            if (h - g > 1) first.value = entries_[order[h - 1]].value;
            kept[order[g]] = true;
            values.emplace_back(first.folded, first.value);
            g = h;
        }
        if (values.empty()) {
            plat::DeleteFile(set.Path().c_str());
        } else {
            std::string text = "[" + std::string(section_) + "]\r\n";
            std::size_t size = text.size();
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (kept[i]) size += entries_[i].name.size() + entries_[i].value.size() + 3;
            text.reserve(size);
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (!kept[i]) continue;
                text += entries_[i].name;
                text += '=';
                text += entries_[i].value;
                text += "\r\n";
            }
            // A failed write (a full disk, say) keeps the last good file whole; what the set believes
            // is then wrong only until the next request reads the file afresh.
            plat::ReplaceFileContents(set.Path().c_str(), text);
        }
        set.Replace(std::move(values));
        entries_.clear();
    }

private:
    struct Entry {
        std::string name;
        std::string value;
        std::string folded;
    };
    const char* section_;
    std::vector<Entry> entries_;   // in the order added
};

// A thread that log-out gave up on no longer holds the lock that orders the file writes, and the
// files may already be the next session's: it leaves them alone.
bool MayWrite() { return ThreadServesCurrentSession(); }

}  // namespace

struct OrderFiles::State {
    KeySet known{UserFilePath(kKnownOrdersFile), kKnownOrdersSection};
    KeySet snapshot{UserFilePath(kOrderSnapshotFile), kKnownOrdersSection};
    KeySet closeModes{UserFilePath(kCloseModeFile), kCloseModeSection};
    KeySet reported{UserFilePath(kReportedTradesFile), kReportedTradesSection};
    SectionRebuild knownRebuild{kKnownOrdersSection};
    SectionRebuild reportedRebuild{kReportedTradesSection};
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
    return state_->known.Contains(orderNumber);
}

void OrderFiles::RememberOrder(const char* orderNumber, char closeMode)
{
    if (!MayWrite()) return;
    state_->known.Write(orderNumber, "1");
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
    state_->knownRebuild.Commit(state_->known);
    plat::DeleteFile(state_->snapshot.Path().c_str());
    state_->snapshot.Replace({});
}

void OrderFiles::TakeSnapshot()
{
    if (!MayWrite()) return;
    const std::string& known = state_->known.Path();
    if (!plat::PathExists(known.c_str())) return;
    plat::CopyFile(known.c_str(), state_->snapshot.Path().c_str(), false);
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
    const std::string* mark = state_->closeModes.Value(orderNumber);
    return mark != nullptr && !mark->empty() && (*mark)[0] == '2' ? '3' : openClose;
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
    state_->reportedRebuild.Commit(state_->reported);
}

}  // namespace orva
