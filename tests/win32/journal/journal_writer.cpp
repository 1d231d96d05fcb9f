// Writes a small journal the way the DLL writes it, for the journal tool's wine test:
//
//   win32_journal_writer FOLDER
//
// gives FOLDER\tradeodr.txt and FOLDER\tradeodr.dat with four entries under the default key:
// "开盘", a reply of 5000 bytes (longer than the enciphered copy keeps), a short reply, "收盘".
#include <cstdio>
#include <string>

#include "journal/trade_journal.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: win32_journal_writer FOLDER\n");
        return 2;
    }
    const std::string plain = std::string(argv[1]) + "\\tradeodr.txt";
    const std::string ciphered = std::string(argv[1]) + "\\tradeodr.dat";
    const std::string texts[] = {"开盘", std::string(5000, 'r'), "<RETCODE>0</RETCODE>\n", "收盘"};
    for (const std::string& text : texts)
        orva::WriteJournalEntry(plain.c_str(), ciphered.c_str(), orva::kDefaultJournalKey, text.c_str());
    return 0;
}
