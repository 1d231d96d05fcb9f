// The version information of OrvaTrader.dll as the file's properties show it: the build's version,
// the product name and the commit, so that a user can tell support which build they run.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "orva_version.h"

namespace {

// Reads the DLL's version resource afresh for each test; the pointers VerQueryValueA gives lead
// into data_, so it must not be resized while they are in use.
class DllVersion : public ::testing::Test {
protected:
    void SetUp() override
    {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(ORVA_TEST_DLL_PATH, &ignored);
        // A fatal failure here keeps the test body from running on an empty buffer.
        ASSERT_GT(size, 0u) << "no version information in " << ORVA_TEST_DLL_PATH;
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(ORVA_TEST_DLL_PATH, 0, size, data_.data()));
    }

    // A string of the first language the resource lists.
    std::string Value(const char* name)
    {
        struct Translation {
            WORD language, codePage;
        }* translations = nullptr;
        UINT length = 0;
        // length counts bytes here, so a list too short for one language and code page pair is
        // turned away before translations[0] is read.
        if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation",
                            reinterpret_cast<void**>(&translations), &length) ||
            length < sizeof *translations)
            return "<no translation>";
        char path[128];
        // Language 0x0409 with code page 0x04b0 gives the block 040904b0. The fixed part and the
        // NUL take 26 bytes, which leaves 102 for name.
        wsprintfA(path, "\\StringFileInfo\\%04x%04x\\%s", translations[0].language, translations[0].codePage, name);
        char* value = nullptr;
        if (!VerQueryValueA(data_.data(), path, reinterpret_cast<void**>(&value), &length)) return "<missing>";
        return std::string(value);
    }

    std::vector<char> data_;
};

TEST_F(DllVersion, FixedPartHoldsTheVersionNumbers)
{
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Major and minor fill the high and low words, so 2.5 gives 0x00020005; the patch number below
    // sits in a high word over 0.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(ORVA_VERSION_MAJOR << 16 | ORVA_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(ORVA_VERSION_PATCH << 16));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(DllVersion, StringsNameTheProductTheVersionAndTheCommit)
{
    EXPECT_EQ(Value("ProductName"), "Orva Trader");
    EXPECT_EQ(Value("FileVersion"), ORVA_VERSION);
    EXPECT_EQ(Value("ProductVersion"), ORVA_VERSION);
    EXPECT_EQ(Value("OriginalFilename"), "OrvaTrader.dll");
    // Adjacent literals join here, so ORVA_COMMIT has to be a string literal.
    EXPECT_EQ(Value("Comments"), "commit " ORVA_COMMIT);
}

}  // namespace
