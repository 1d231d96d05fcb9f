// Reading journals back with the reader's classes, as orva-journal does: a journal of 64 MB and
// one of 512 MB in one run, each copy in turn. The time per megabyte should stay the same and the
// peak memory should not grow with the larger file; both are printed side by side, with the ratio.
// Then the reader's decipher against the library's cipher on the same 4 MB: the ratio of the two.
//
//   journal_read_bench [FOLDER]     (the journals are written there, and removed at the end)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "block_decipher.h"
#include "journal/des_cipher.h"
#include "journal/trade_journal.h"
#include "journal_file.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A day's worth of entries as the library writes them: replies of a few hundred bytes to a few
// kilobytes (some longer than the enciphered copy keeps) and the market's short texts.
void WriteSeed(const std::string& plain, const std::string& ciphered)
{
    for (int i = 0; i < 400; ++i) {
        std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REP name=\"sys_time_query\">\r\n"
                           "<RETCODE>0</RETCODE>\r\n";
        for (int r = 0; r < i % 23; ++r)
            text += "<REC><OR_N>" + std::to_string(100000 + r) + "</OR_N><CO_I>AG1306</CO_I><PRI>4030.00</PRI></REC>\r\n";
        text += "</REP>\r\n</KORA_MOBILE>";
        if (i % 40 == 0) text = "\xBF\xAA\xC5\xCC";
        orva::WriteJournalEntry(plain.c_str(), ciphered.c_str(), orva::kDefaultJournalKey, text.c_str());
    }
}

// Copies seed after itself until the file holds at least megabytes.
void Grow(const fs::path& seed, const fs::path& out, std::size_t megabytes)
{
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream file(out, std::ios::binary);
    for (std::size_t written = 0; written < (megabytes << 20); written += bytes.size()) file << bytes;
}

struct Figure {
    double seconds = 0;
    std::size_t entries = 0;
    long peakKb = 0;
};

Figure Read(const fs::path& path, bool ciphered)
{
    const auto start = std::chrono::steady_clock::now();
    std::ifstream file(path, std::ios::binary);
    journal_reader::Buffered in(file);
    const orva::DesCipher cipher(orva::kDefaultJournalKey);
    journal_reader::CipheredReader datReader(in, cipher);
    journal_reader::PlainReader txtReader(in);
    journal_reader::EntryReader& reader = ciphered ? static_cast<journal_reader::EntryReader&>(datReader) : txtReader;
    journal_reader::Entry entry;
    Figure f;
    while (reader.Next(entry)) ++f.entries;
    if (reader.Failed()) std::fprintf(stderr, "%s: %s\n", path.c_str(), reader.Error().c_str());
    f.seconds = Seconds(std::chrono::steady_clock::now() - start);
    f.peakKb = PeakKilobytes();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() /
                                                               ("orva-journal-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    WriteSeed((folder / "seed.txt").string(), (folder / "seed.dat").string());
    const std::size_t sizes[] = {64, 512};

    std::printf("%-6s %8s %10s %10s %12s\n", "copy", "MB", "seconds", "MB/s", "peak RSS KB");
    for (const char* ext : {".txt", ".dat"}) {
        double rate[2] = {};
        long peak[2] = {};
        for (int i = 0; i < 2; ++i) {
            const fs::path path = folder / ("journal" + std::to_string(sizes[i]) + ext);
            Grow(folder / (std::string("seed") + ext), path, sizes[i]);
            const double mb = static_cast<double>(fs::file_size(path)) / (1 << 20);
            const Figure f = Read(path, std::string(ext) == ".dat");
            fs::remove(path);
            rate[i] = mb / f.seconds;
            peak[i] = f.peakKb;
            std::printf("%-6s %8.0f %10.2f %10.1f %12ld\n", ext, mb, f.seconds, rate[i], f.peakKb);
        }
        std::printf("%-6s 512 MB against 64 MB: speed %.2f, peak memory %.2f\n", ext, rate[1] / rate[0],
                    static_cast<double>(peak[1]) / peak[0]);
    }

    // The decipher alone, both ways on the same bytes.
    std::vector<std::uint8_t> plain(4 << 20), ciphered(plain.size()), back(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    const orva::DesCipher cipher(orva::kDefaultJournalKey);
    cipher.Encipher(ciphered.data(), plain.data(), plain.size());
    auto time = [&](auto&& decipher) {
        const auto start = std::chrono::steady_clock::now();
        decipher();
        return Seconds(std::chrono::steady_clock::now() - start);
    };
    const double library = time([&] { cipher.Decipher(back.data(), ciphered.data(), ciphered.size()); });
    const bool libraryRight = back == plain;
    const journal_reader::BlockDecipher fast(cipher);
    const double reader = time([&] { fast.Decipher(back.data(), ciphered.data(), ciphered.size()); });
    const bool readerRight = back == plain;
    std::printf("decipher 4 MB: library cipher %.3f s (%.1f MB/s), reader %.3f s (%.1f MB/s): %.1f times as fast%s\n",
                library, 4 / library, reader, 4 / reader, library / reader,
                libraryRight && readerRight ? "" : "  (WRONG RESULT)");
    fs::remove_all(folder);
    return libraryRight && readerRight ? 0 : 1;
}
