// orva-journal: reads the trade journal back, the enciphered copy (tradeodr.dat) and the plain copy
// (tradeodr.txt), prints its entries in UTF-8 or as JSON, filtered by time or text, and checks the
// two copies of a journal against each other.
//
// Sections: the usage text; options; collecting the files; reading one file; filters and output;
// comparing twins; main.
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "console_text.h"
#include "journal/des_cipher.h"
#include "journal/trade_journal.h"
#include "gb_text.h"
#include "journal_file.h"
#include "json_text.h"
#include "orva_version.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using journal_reader::Entry;
using journal_reader::FileKind;
using journal_reader::Moment;
using journal_reader::ReadResult;

const char kName[] = "orva-journal";

// Exit codes, as the usage text lists them.
constexpr int kDone = 0;
constexpr int kBadFile = 1;
constexpr int kNoMatch = 1;   // as grep says that no line was selected
constexpr int kUsage = 2;
constexpr int kDiffer = 3;

const char kUsageText[] =
    "usage: orva-journal [OPTIONS] PATH...\n"
    "\n"
    "Prints the entries of trade journals in UTF-8. PATH is a journal file or a folder. A .txt\n"
    "file is the plain copy, which holds every text whole; a .dat file is the enciphered copy,\n"
    "which keeps the first 1024 bytes of each text. In a folder each journal is read from its\n"
    ".txt, and from its .dat only where the .txt is missing. An entry of a .dat whose text has\n"
    "1024 bytes is marked as cut (\"[cut at 1024 bytes]\", or \"cut\":true in --json): the\n"
    "whole text is in the .txt.\n"
    "\n"
    "  --key KEY        the journal key of the .dat files (default: the library's default key).\n"
    "                   A key that is not 16 upper-case letters and digits is one the library\n"
    "                   never writes with: it writes with its default key instead, and so the\n"
    "                   reader reads with that, and says so\n"
    "  --config FILE    take the key from \"journalkey\" in section [veld] of this Consign.ini\n"
    "  --since TIME     only entries written at or after TIME\n"
    "  --until TIME     only entries written at or before TIME\n"
    "                   TIME is YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.mmm]] or HH:MM[:SS[.mmm]]\n"
    "                   (a time alone applies to every day; left-out parts cover the whole\n"
    "                   day, minute or second). The times are those of each entry's prefix:\n"
    "                   the clock of the user's machine at the moment of writing. A journal\n"
    "                   file is named by the server's trade date, which may differ from the\n"
    "                   machine's date (a night session, a machine whose clock is wrong), so\n"
    "                   look at the entries' times before narrowing by date\n"
    "  --grep TEXT      only entries whose text contains TEXT\n"
    "  --json           one JSON object per entry: file, entry, time, text, bytes, cut\n"
    "  --raw            the entries' bytes unconverted (GB2312), each ended by CR LF\n"
    "  --compare        check each .dat against its .txt twin (or each pair in a folder) entry by\n"
    "                   entry: the texts must agree as far as the .dat keeps them, and the two\n"
    "                   time prefixes must lie within a second of each other. The .dat has\n"
    "                   no check value: a changed byte inside a text shows only here\n"
    "  --help           this text\n"
    "  --version        the version and the commit of this build\n"
    "\n"
    "A file is read an entry at a time, so a journal of any size takes little memory; a file\n"
    "that is not a journal is given up within one entry's worth of bytes.\n"
    "\n"
    "Exit status: 0 all read (and every pair agrees); 1 a file is missing, unreadable or damaged\n"
    "(the entries before the damage are printed), or --grep, --since or --until selected no\n"
    "entry (as grep does; stderr says so); 2 a usage error; 3 two copies differ.\n";

// ---------------------------------------------------------------------------------------------
// Options

// A moment bound: a date and time, or a time of day alone.
struct Bound {
    bool set = false;
    bool hasDate = false;
    Moment moment;
};

struct Options {
    std::string key = orva::kDefaultJournalKey;
    bool keyGiven = false;
    std::string config;
    Bound since, until;
    std::string sinceText, untilText;   // as given, for messages
    bool grep = false;
    std::string grepText;
    bool json = false;
    bool raw = false;
    bool compare = false;
    std::vector<std::string> paths;
};

bool Number(const std::string& s, std::size_t& at, std::size_t digits, int& value)
{
    value = 0;
    for (std::size_t i = 0; i < digits; ++i, ++at) {
        if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return false;
        value = value * 10 + (s[at] - '0');
    }
    return true;
}

// Parses a bound. The parts left out are filled so that the bound covers them: with zeros for
// --since, with their largest values for --until.
bool ParseBound(const std::string& s, bool upper, Bound& bound)
{
    Moment m;
    std::size_t at = 0;
    bound.hasDate = s.size() >= 10 && s[4] == '-';
    if (bound.hasDate) {
        if (!Number(s, at, 4, m.year) || s[at++] != '-' || !Number(s, at, 2, m.month) ||
            at >= s.size() || s[at++] != '-' || !Number(s, at, 2, m.day))
            return false;
        if (m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31) return false;
        if (at == s.size()) {
            m.hour = upper ? 23 : 0;
            m.minute = upper ? 59 : 0;
            m.second = upper ? 59 : 0;
            m.millisecond = upper ? 999 : 0;
            bound.moment = m;
            bound.set = true;
            return true;
        }
        if (s[at] != ' ' && s[at] != 'T') return false;
        ++at;
    }
    if (!Number(s, at, 2, m.hour) || at >= s.size() || s[at++] != ':' || !Number(s, at, 2, m.minute))
        return false;
    m.second = upper ? 59 : 0;
    m.millisecond = upper ? 999 : 0;
    if (at < s.size()) {
        if (s[at++] != ':' || !Number(s, at, 2, m.second)) return false;
        m.millisecond = upper ? 999 : 0;
        if (at < s.size()) {
            if (s[at++] != '.' || !Number(s, at, 3, m.millisecond)) return false;
        }
    }
    if (at != s.size() || m.hour > 23 || m.minute > 59 || m.second > 59) return false;
    bound.moment = m;
    bound.set = true;
    return true;
}

int UsageError(const std::string& message)
{
    orvatool::PrintText(stderr, "%s: %s\n", kName, message.c_str());
    orvatool::PrintText(stderr, "Try '%s --help' for more information.\n", kName);
    return kUsage;
}

// Reads the options into options; returns -1 to go on, or the exit status to end with.
int ParseOptions(const std::vector<std::string>& args, Options& options)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" is the same as "--name value".
        std::string value;
        bool inlineValue = false;
        const std::size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.erase(equals);
            inlineValue = true;
        }
        auto takeValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        const bool takesValue = arg == "--key" || arg == "--config" || arg == "--since" ||
                                arg == "--until" || arg == "--grep";
        if (!takesValue && inlineValue) return UsageError("option " + arg + " takes no value");
        if (takesValue && !takeValue(value)) return UsageError("option " + arg + " needs a value");

        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return kDone;
        } else if (arg == "--version") {
            orvatool::PrintText(stdout, "%s %s\n", kName, ORVA_VERSION_LINE);
            return kDone;
        } else if (arg == "--key") {
            options.key = value;
            options.keyGiven = true;
            if (!orva::IsValidJournalKey(value.c_str())) {
                orvatool::PrintText(
                    stderr,
                    "%s: warning: --key \"%s\" is not 16 upper-case letters and digits; the "
                    "library writes with its default key then, so that is the key read with\n",
                    kName, value.c_str());
                options.key = orva::kDefaultJournalKey;
            }
        } else if (arg == "--config") {
            options.config = value;
        } else if (arg == "--since" || arg == "--until") {
            Bound& bound = arg == "--since" ? options.since : options.until;
            (arg == "--since" ? options.sinceText : options.untilText) = value;
            if (!ParseBound(value, arg == "--until", bound))
                return UsageError("option " + arg + ": \"" + value +
                                  "\" is not YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.mmm]] or HH:MM[:SS[.mmm]]");
        } else if (arg == "--grep") {
            options.grep = true;
            options.grepText = value;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--compare") {
            options.compare = true;
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (options.keyGiven && !options.config.empty())
        return UsageError("give the key with --key or with --config, not both");
    if (options.json && options.raw) return UsageError("--json and --raw exclude each other");
    if (options.compare && (options.json || options.raw || options.grep || options.since.set ||
                            options.until.set))
        return UsageError("--compare checks whole journals; it takes no output option or filter");
    if (options.paths.empty()) return UsageError("no journal given");
    const Bound& since = options.since;
    const Bound& until = options.until;
    if (since.set && until.set && since.hasDate == until.hasDate &&
        (since.hasDate ? since.moment.Milliseconds() > until.moment.Milliseconds()
                       : since.moment.MillisecondOfDay() > until.moment.MillisecondOfDay())) {
        orvatool::PrintText(stderr,
                            "%s: --since %s is later than --until %s: no entry can lie between them\n", kName,
                            options.sinceText.c_str(), options.untilText.c_str());
        return kNoMatch;
    }
    return -1;
}

// The key from a Consign.ini, read as the library reads it: a missing or malformed "journalkey"
// means the library wrote with the default key, and so the reader must use it too.
bool KeyFromConfig(const std::string& config, std::string& key)
{
    std::error_code error;
    const fs::path path = fs::u8path(config);
    if (!fs::is_regular_file(path, error)) {
        const bool exists = fs::exists(path, error);
        orvatool::PrintText(stderr, "%s: %s: %s\n", kName, config.c_str(),
                            exists ? "not a file" : "no such file");
        return false;
    }
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        orvatool::PrintText(stderr, "%s: %s: cannot be read\n", kName, config.c_str());
        return false;
    }
    // The Windows profile calls look a relative name up in the Windows folder, so the path is made
    // absolute first.
    const std::string absolute = fs::absolute(path, error).string();
    char value[64] = {};
    plat::ProfileGetString("veld", "journalkey", "", value, sizeof value, absolute.c_str());
    if (value[0] == '\0') {
        key = orva::kDefaultJournalKey;
    } else if (!orva::IsValidJournalKey(value)) {
        orvatool::PrintText(stderr,
                            "%s: warning: %s: journalkey \"%s\" is not 16 upper-case letters and digits; "
                            "the library writes with its default key then, so that is the key read with\n",
                            kName, config.c_str(), value);
        key = orva::kDefaultJournalKey;
    } else {
        key = value;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Collecting the files

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Extension(const fs::path& path) { return Lower(path.extension().string()); }

std::string Show(const fs::path& path) { return path.u8string(); }

// The twin of a .dat is the .txt of the same name, and the other way round; the extension keeps the
// letter case of the one given.
fs::path Twin(const fs::path& path)
{
    const std::string ext = path.extension().string();
    const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back()));
    const bool isDat = Extension(path) == ".dat";
    fs::path twin = path;
    twin.replace_extension(isDat ? (upper ? ".TXT" : ".txt") : (upper ? ".DAT" : ".dat"));
    return twin;
}

// The journal files of a folder, by name. Returns false (with a message) when it cannot be listed.
bool ListFolder(const fs::path& folder, std::vector<fs::path>& files)
{
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) {
        orvatool::PrintText(stderr, "%s: %s: cannot list the folder: %s\n", kName, Show(folder).c_str(),
                            error.message().c_str());
        return false;
    }
    for (; it != end; it.increment(error)) {
        if (error) break;
        const std::string ext = Extension(it->path());
        std::error_code typeError;
        if ((ext == ".dat" || ext == ".txt") && it->is_regular_file(typeError)) files.push_back(it->path());
    }
    if (error) {
        orvatool::PrintText(stderr, "%s: %s: cannot list the folder: %s\n", kName, Show(folder).c_str(),
                            error.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    return true;
}

bool Contains(const std::vector<fs::path>& files, const fs::path& path)
{
    return std::find(files.begin(), files.end(), path) != files.end();
}

// ---------------------------------------------------------------------------------------------
// Reading one file

// An open journal, read an entry at a time.
struct Journal {
    fs::path path;
    bool ciphered = false;
    std::ifstream file;
    std::unique_ptr<journal_reader::Buffered> in;
    std::unique_ptr<journal_reader::EntryReader> reader;
};

// Opens a journal; null (with a message) when the file cannot be had at all or is not the kind of
// journal its name says. Damage part way shows as the reader's failure once it reaches it.
std::unique_ptr<Journal> Open(const fs::path& path, const std::string& key)
{
    auto journal = std::make_unique<Journal>();
    journal->path = path;
    const std::string shown = Show(path);
    std::error_code error;
    if (fs::is_directory(path, error)) {
        orvatool::PrintText(stderr, "%s: %s: is a folder, not a journal file\n", kName, shown.c_str());
        return nullptr;
    }
    journal->file.open(path, std::ios::binary);
    if (!journal->file) {
        const bool exists = fs::exists(path, error);
        orvatool::PrintText(stderr, "%s: %s: %s\n", kName, shown.c_str(),
                            exists ? "cannot be read" : "no such file");
        return nullptr;
    }
    journal->in = std::make_unique<journal_reader::Buffered>(journal->file);
    journal_reader::Buffered& in = *journal->in;
    in.Want(orva::journal::kLongestPrefix);
    if (in.ReadFailed()) {
        orvatool::PrintText(stderr, "%s: %s: cannot be read\n", kName, shown.c_str());
        return nullptr;
    }
    const std::string ext = Extension(path);
    const FileKind kind = journal_reader::SniffKind(in.At(), in.Available());
    if (ext == ".dat" && kind == FileKind::Plain) {
        orvatool::PrintText(stderr,
                            "%s: %s: this is a plain journal (it begins with a time prefix), not an "
                            "enciphered one; is it a .txt under another name?\n",
                            kName, shown.c_str());
        return nullptr;
    }
    if (ext == ".txt" && kind == FileKind::Ciphered) {
        orvatool::PrintText(stderr,
                            "%s: %s: this is an enciphered journal, not a plain one; is it a .dat "
                            "under another name?\n",
                            kName, shown.c_str());
        return nullptr;
    }
    if (ext == ".txt" && kind == FileKind::Unknown) {
        orvatool::PrintText(stderr, "%s: %s: not a plain journal (it does not begin with a time prefix)\n",
                            kName, shown.c_str());
        return nullptr;
    }
    if (ext != ".dat" && ext != ".txt" && kind == FileKind::Unknown) {
        orvatool::PrintText(stderr,
                            "%s: %s: not a journal (neither a time prefix nor an enciphered piece "
                            "at its start)\n",
                            kName, shown.c_str());
        return nullptr;
    }
    journal->ciphered = ext == ".dat" || (ext != ".txt" && kind == FileKind::Ciphered);
    if (journal->ciphered)
        journal->reader = std::make_unique<journal_reader::CipheredReader>(in, orva::DesCipher(key.c_str()));
    else
        journal->reader = std::make_unique<journal_reader::PlainReader>(in);
    return journal;
}

void ReportDamage(const Journal& journal)
{
    orvatool::PrintText(stderr, "%s: %s: %s (%zu entries read before it)\n", kName,
                        Show(journal.path).c_str(), journal.reader->Error().c_str(), journal.reader->Count());
}

// ---------------------------------------------------------------------------------------------
// Filters and output

std::string Time(const Entry& entry)
{
    // The prefix without its brackets and the space after them.
    return entry.prefix.size() >= 3 ? entry.prefix.substr(1, entry.prefix.size() - 3) : entry.prefix;
}

bool Within(const Bound& bound, const Moment& m, bool upper)
{
    if (!bound.set) return true;
    const std::int64_t at = bound.hasDate ? m.Milliseconds() : m.MillisecondOfDay();
    const std::int64_t limit = bound.hasDate ? bound.moment.Milliseconds() : bound.moment.MillisecondOfDay();
    return upper ? at <= limit : at >= limit;
}

// The entries go out as text (on a Windows console through the console itself, see
// console_text.h), or with --raw as the bytes they are.
bool gRawOutput = false;
void Write(const std::string& bytes)
{
    if (gRawOutput)
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    else
        orvatool::WriteText(stdout, bytes);
}

// How many entries were read, fell within the time window, and were printed.
struct Tally {
    std::size_t read = 0, inWindow = 0, printed = 0;
};

const char kCutMark[] = " [cut at 1024 bytes]";

// Prints the entries that pass the filters, as the reader hands them out.
void Print(Journal& journal, const Options& options, Tally& tally)
{
    Entry entry;
    while (journal.reader->Next(entry)) {
        ++tally.read;
        Moment moment;
        journal_reader::ParsePrefix(entry.prefix, moment);
        if (!Within(options.since, moment, false) || !Within(options.until, moment, true)) continue;
        ++tally.inWindow;
        if (options.raw && !options.grep) {
            Write(entry.prefix + entry.text + orva::journal::kLineEnd);
            ++tally.printed;
            continue;
        }
        // A byte that begins no character (a text cut inside a two-byte character ends with one)
        // is shown as \xNN, so that nothing is silently dropped.
        const std::string text = orvatool::GbToUtf8(entry.text, orvatool::BadByte::Escaped);
        if (options.grep && text.find(options.grepText) == std::string::npos) continue;
        ++tally.printed;
        if (options.raw) {
            Write(entry.prefix + entry.text + orva::journal::kLineEnd);
        } else if (options.json) {
            Write("{\"file\":" + orvatool::JsonString(Show(journal.path)) + ",\"entry\":" +
                  std::to_string(journal.reader->Count()) + ",\"time\":" + orvatool::JsonString(Time(entry)) +
                  ",\"text\":" + orvatool::JsonString(text) + ",\"bytes\":" + std::to_string(entry.text.size()) +
                  ",\"cut\":" + (entry.cut ? "true" : "false") + "}\n");
        } else {
            Write(entry.prefix + text + (entry.cut ? kCutMark : "") + "\n");
        }
    }
}

// What the bounds were given as, for the message about an empty window.
std::string Window(const Options& options)
{
    std::string window;
    if (options.since.set) window += "--since " + options.sinceText;
    if (options.until.set) window += std::string(window.empty() ? "" : " ") + "--until " + options.untilText;
    return window;
}

// ---------------------------------------------------------------------------------------------
// Comparing twins

std::string Name(const Journal& journal, const Entry& entry, std::size_t number)
{
    return "entry " + std::to_string(number) + " " + entry.prefix.substr(0, entry.prefix.size() - 1) +
           " (byte " + std::to_string(entry.offset) + " of " + Show(journal.path) + ")";
}

// Why the enciphered copy's entry does not match the plain copy's, or empty when it does.
std::string Difference(const Entry& dat, const Entry& txt)
{
    const std::size_t kept = std::min(txt.text.size(), journal_reader::kMaxCipheredText);
    if (dat.text.size() != kept)
        return "the .dat holds " + std::to_string(dat.text.size()) + " bytes of text where the .txt's " +
               std::to_string(txt.text.size()) + " give " + std::to_string(kept);
    if (dat.text.compare(0, kept, txt.text, 0, kept) != 0) {
        std::size_t at = 0;
        while (dat.text[at] == txt.text[at]) ++at;
        return "the texts differ from text byte " + std::to_string(at + 1);
    }
    Moment a, b;
    journal_reader::ParsePrefix(dat.prefix, a);
    journal_reader::ParsePrefix(txt.prefix, b);
    // Each copy reads the clock itself, a moment apart; more than a second is not one entry.
    const std::int64_t apart = std::llabs(a.Milliseconds() - b.Milliseconds());
    if (apart > 1000) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", apart / 1000.0);
        return std::string("the time prefixes are ") + seconds + " s apart";
    }
    return "";
}

// Compares one pair, an entry of each at a time; returns the exit status it earns.
int ComparePair(const fs::path& datPath, const fs::path& txtPath, const Options& options)
{
    const std::unique_ptr<Journal> dat = Open(datPath, options.key);
    const std::unique_ptr<Journal> txt = Open(txtPath, options.key);
    if (!dat || !txt) return kBadFile;
    if (!dat->ciphered || txt->ciphered) {
        orvatool::PrintText(stderr, "%s: %s and %s: --compare needs an enciphered and a plain journal\n",
                            kName, Show(datPath).c_str(), Show(txtPath).c_str());
        return kBadFile;
    }
    Entry d, t;
    for (;;) {
        const bool haveD = dat->reader->Next(d);
        const bool haveT = txt->reader->Next(t);
        if (haveD && haveT) {
            const std::string why = Difference(d, t);
            if (!why.empty()) {
                const std::size_t number = dat->reader->Count();
                orvatool::PrintText(stderr, "%s: %s differs from %s: %s\n", kName,
                                    Name(*dat, d, number).c_str(), Name(*txt, t, number).c_str(),
                                    why.c_str());
                return kDiffer;
            }
            continue;
        }
        // The entries that agree come first; a damaged copy is then reported where its damage
        // begins.
        if (dat->reader->Failed() || txt->reader->Failed()) {
            if (dat->reader->Failed()) ReportDamage(*dat);
            if (txt->reader->Failed()) ReportDamage(*txt);
            return kBadFile;
        }
        if (haveD || haveT) {
            const Journal& longer = haveD ? *dat : *txt;
            const Journal& shorter = haveD ? *txt : *dat;
            const std::size_t common = shorter.reader->Count();
            orvatool::PrintText(stderr, "%s: %s has no counterpart: %s ends after %zu entries\n", kName,
                                Name(longer, haveD ? d : t, common + 1).c_str(), Show(shorter.path).c_str(),
                                common);
            return kDiffer;
        }
        break;
    }
    orvatool::PrintText(stdout, "%s and %s agree: %zu entries\n", Show(datPath).c_str(),
                        Show(txtPath).c_str(), dat->reader->Count());
    return kDone;
}

int Compare(const Options& options)
{
    int status = kDone;
    auto worse = [&](int s) {
        if (s == kDiffer || (s == kBadFile && status != kDiffer)) status = s;
    };
    for (const std::string& arg : options.paths) {
        const fs::path path = fs::u8path(arg);
        std::error_code error;
        std::vector<std::pair<fs::path, fs::path>> pairs;
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> files;
            if (!ListFolder(path, files)) {
                worse(kBadFile);
                continue;
            }
            for (const fs::path& file : files) {
                const fs::path twin = Twin(file);
                const bool isDat = Extension(file) == ".dat";
                if (!Contains(files, twin)) {
                    orvatool::PrintText(stderr, "%s: %s: no %s twin beside it to compare with\n", kName,
                                        Show(file).c_str(), isDat ? ".txt" : ".dat");
                    worse(kBadFile);
                } else if (isDat) {
                    pairs.emplace_back(file, twin);
                }
            }
            if (files.empty()) {
                orvatool::PrintText(stderr, "%s: %s: no journal files (.dat or .txt) in the folder\n", kName,
                                    Show(path).c_str());
                worse(kBadFile);
            }
        } else {
            const std::string ext = Extension(path);
            if (ext != ".dat" && ext != ".txt") {
                orvatool::PrintText(stderr, "%s: %s: --compare takes a .dat, a .txt or a folder\n", kName,
                                    Show(path).c_str());
                worse(kBadFile);
                continue;
            }
            if (ext == ".dat") pairs.emplace_back(path, Twin(path));
            else pairs.emplace_back(Twin(path), path);
        }
        for (const auto& pair : pairs) worse(ComparePair(pair.first, pair.second, options));
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// main

int Run(const std::vector<std::string>& args)
{
    Options options;
    const int parsed = ParseOptions(args, options);
    if (parsed >= 0) return parsed;
    if (!options.config.empty() && !KeyFromConfig(options.config, options.key)) return kBadFile;
#ifdef _WIN32
    // The raw bytes must reach the file as they are, without a CR put before each LF.
    if (options.raw) _setmode(_fileno(stdout), _O_BINARY);
#endif
    gRawOutput = options.raw;
    if (options.compare) return Compare(options);

    // The files to read, in order: each argument, a folder giving its journal files by name.
    std::vector<fs::path> files;
    int status = kDone;
    for (const std::string& arg : options.paths) {
        const fs::path path = fs::u8path(arg);
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            files.push_back(path);
            continue;
        }
        std::vector<fs::path> listed;
        if (!ListFolder(path, listed)) {
            status = kBadFile;
            continue;
        }
        std::size_t taken = 0;
        for (const fs::path& file : listed) {
            // The plain copy holds every text whole; its enciphered twin is read only where the
            // plain copy is missing.
            if (Extension(file) == ".dat" && Contains(listed, Twin(file))) continue;
            files.push_back(file);
            ++taken;
        }
        if (taken == 0) {
            orvatool::PrintText(stderr, "%s: %s: no journal files (.dat or .txt) in the folder\n", kName,
                                Show(path).c_str());
            status = kBadFile;
        }
    }
    const bool headers = files.size() > 1 && !options.json && !options.raw;
    Tally tally;
    bool opened = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::unique_ptr<Journal> journal = Open(files[i], options.key);
        if (!journal) {
            status = kBadFile;
            continue;
        }
        opened = true;
        if (headers) Write(std::string(i > 0 ? "\n" : "") + "==> " + Show(files[i]) + " <==\n");
        Print(*journal, options, tally);
        std::fflush(stdout);
        if (journal->reader->Failed()) {
            ReportDamage(*journal);
            status = kBadFile;
        }
    }
    // Filters that selected nothing end as grep does, and say why where the reason may surprise.
    if (opened && tally.printed == 0 && (options.since.set || options.until.set || options.grep)) {
        if (tally.read > 0 && tally.inWindow == 0) {
            orvatool::PrintText(stderr,
                                "%s: no entry lies within %s (%zu entries read). The times are those of the "
                                "user's machine at the moment of writing; a journal file is named by the "
                                "server's trade date, which may not be the machine's date\n",
                                kName, Window(options).c_str(), tally.read);
        } else if (tally.read > 0) {
            orvatool::PrintText(stderr, "%s: no entry%s holds \"%s\"\n", kName,
                                options.since.set || options.until.set ? " in the window" : "",
                                options.grepText.c_str());
        }
        if (status == kDone) status = kNoMatch;
    }
    return status;
}

#ifdef _WIN32
// The arguments as UTF-8, whatever the console's code page: the text of --grep is compared with
// the entries' UTF-8, and the paths are opened through their wide form.
std::vector<std::string> Arguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? n - 1 : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}
#else
std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace

int main(int argc, char** argv)
{
    // Every text is printed in UTF-8, which a Windows console is given as UTF-16.
    orvatool::UseUtf8Console();
#ifdef _WIN32
    // Into a file or a pipe the C library writes its small default buffer at a time, each a
    // system call (under wine a round trip to its server): a journal of a gigabyte then takes
    // hours. A console keeps the default, which never splits what it shows mid-line.
    if (!_isatty(_fileno(stdout))) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 20);
#endif
    // Nothing a file holds may end the program unexplained; an exception here is a fault of the
    // program, reported as such.
    try {
        return Run(Arguments(argc, argv));
    } catch (const std::exception& e) {
        orvatool::PrintText(stderr, "%s: internal error: %s\n", kName, e.what());
    } catch (...) {
        orvatool::PrintText(stderr, "%s: internal error\n", kName);
    }
    return kBadFile;
}
