// orva-journal-reader: prints the entries of an enciphered trade journal (tradeodr.dat).
//
//   orva-journal-reader [--key KEY] [--raw] FILE.dat
//
// By default each entry is printed as one line, converted from GB2312 to UTF-8. With --raw the
// entries are written exactly as the plain journal holds them (time prefix, GB2312 text, CR LF).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/des_cipher.h"
#include "journal/trade_journal.h"
#include "journal_file.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: orva-journal-reader [--key KEY] [--raw] FILE.dat\n"
                 "  --key KEY  the journal key (default: the library's default key)\n"
                 "  --raw      write the entries' bytes unconverted, each ended by CR LF\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string key = orva::kDefaultJournalKey;
    bool raw = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key") {
            if (++i >= argc) return Usage();
            key = argv[i];
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "orva-journal-reader: unknown option %s\n", arg.c_str());
            return Usage();
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (path == nullptr) return Usage();

    orva::DesCipher cipher;
    if (!cipher.SetKey(key.c_str())) {
        std::fprintf(stderr, "orva-journal-reader: a key must have 1 to 16 characters\n");
        return 2;
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orva-journal-reader: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());

    const journal_reader::ReadResult result = journal_reader::ReadJournal(file, cipher);
    for (const journal_reader::Entry& entry : result.entries) {
        if (raw) {
            std::fwrite(entry.prefix.data(), 1, entry.prefix.size(), stdout);
            std::fwrite(entry.text.data(), 1, entry.text.size(), stdout);
            std::fwrite("\r\n", 1, 2, stdout);
        } else {
            const std::string line = journal_reader::Gb2312ToUtf8(entry.prefix + entry.text);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    std::fflush(stdout);
    if (!result.ok) {
        std::fprintf(stderr, "orva-journal-reader: %s: %s (%zu entries read before it)\n", path,
                     result.error.c_str(), result.entries.size());
        return 1;
    }
    return 0;
}
