// The module-definition file that names the DLL's exports, read against the export table of
// orvatrader.h (ORVA_TRADER_EXPORTS): every row of the table is exported under its plain name, in
// the table's order, from the __stdcall function of that name, whose decoration (@N, the bytes of
// its arguments) the compiler works out here from the declared parameters. A name that the file
// maps to another function (a second name for one body) must have that function's type, or a host
// calling it would leave the stack unbalanced.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

#include "orvatrader.h"

namespace {

template <typename Pointer>
struct Decoration;

template <typename Result, typename... Parameters>
struct Decoration<Result(ORVA_API*)(Parameters...)> {
    // On 32-bit Windows each argument takes whole 4-byte words of the stack.
    static constexpr unsigned kStackBytes = (0u + ... + static_cast<unsigned>((sizeof(Parameters) + 3) / 4 * 4));
};

struct Row {
    std::string name;
    unsigned stackBytes;
    const std::type_info* type;
};

#define ORVA_TABLE_ROW(result, name, parameters) \
    {#name, Decoration<decltype(&name)>::kStackBytes, &typeid(decltype(&name))},
const std::vector<Row> kTable = {ORVA_TRADER_EXPORTS(ORVA_TABLE_ROW)};

const Row* RowNamed(const std::string& name)
{
    for (const Row& row : kTable)
        if (row.name == name) return &row;
    return nullptr;
}

// One line of EXPORTS: "NAME = FUNCTION@N".
struct Export {
    std::string name, function;
    unsigned stackBytes = 0;
    std::string line;
};

std::string Trimmed(const std::string& text)
{
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

struct DefinitionFile {
    std::string library;
    std::vector<Export> exports;
    std::vector<std::string> unreadable;
};

DefinitionFile Read(const char* path)
{
    DefinitionFile file;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return file;
    char buffer[512];
    bool inExports = false;
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        std::string line = Trimmed(buffer);
        if (line.empty() || line[0] == ';') continue;
        if (line.rfind("LIBRARY ", 0) == 0) {
            file.library = Trimmed(line.substr(8));
        } else if (line == "EXPORTS") {
            inExports = true;
        } else if (inExports) {
            Export e;
            e.line = line;
            std::size_t eq = line.find('='), at = line.rfind('@');
            if (eq == std::string::npos || at == std::string::npos || at < eq) {
                file.unreadable.push_back(line);
                continue;
            }
            e.name = Trimmed(line.substr(0, eq));
            e.function = Trimmed(line.substr(eq + 1, at - eq - 1));
            e.stackBytes = static_cast<unsigned>(std::stoul(line.substr(at + 1)));
            file.exports.push_back(e);
        } else {
            file.unreadable.push_back(line);
        }
    }
    std::fclose(f);
    return file;
}

TEST(DefinitionFile, ExportsTheTableInItsOrderUnderThePlainNames)
{
    const DefinitionFile file = Read(ORVA_DEF_FILE);
    ASSERT_FALSE(file.exports.empty()) << "cannot read " << ORVA_DEF_FILE;
    EXPECT_EQ(file.library, "OrvaTrader.dll");
    EXPECT_TRUE(file.unreadable.empty()) << file.unreadable.front();
    EXPECT_EQ(kTable.size(), static_cast<std::size_t>(ORVA_EXPORT_COUNT));

    EXPECT_EQ(file.exports.size(), kTable.size());
    for (std::size_t i = 0; i < kTable.size() && i < file.exports.size(); ++i) {
        if (file.exports[i].name != kTable[i].name) {
            ADD_FAILURE() << "export " << i + 1 << " is " << file.exports[i].name << ", the table's is "
                          << kTable[i].name;
            break;
        }
    }
}

TEST(DefinitionFile, EachNameLeadsToAFunctionOfItsOwnTypeAndDecoration)
{
    const DefinitionFile file = Read(ORVA_DEF_FILE);
    ASSERT_FALSE(file.exports.empty()) << "cannot read " << ORVA_DEF_FILE;
    for (const Export& e : file.exports) {
        SCOPED_TRACE(e.line);
        const Row* exported = RowNamed(e.name);
        const Row* function = RowNamed(e.function);
        ASSERT_NE(exported, nullptr) << e.name << " is not in the export table";
        ASSERT_NE(function, nullptr) << e.function << " is not in the export table";
        EXPECT_EQ(e.stackBytes, function->stackBytes) << "the decoration of " << e.function;
        EXPECT_TRUE(*exported->type == *function->type) << e.name << " and " << e.function << " differ in type";
    }
}

}  // namespace
