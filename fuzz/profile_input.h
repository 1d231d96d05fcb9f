// The input layout that both INI targets share: a section, a key, a value and a default (each a
// short text as libFuzzer's data provider splits them), then the file's contents; numbers taken
// from the end choose the buffer size and which arguments are null.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace fuzz {

struct ProfileInput {
    std::uint32_t bufferSize = 0;
    bool nullSection = false, nullKey = false, nullValue = false;
    std::string section, key, value, defaultValue;
    std::string file;

    explicit ProfileInput(const std::uint8_t* data, std::size_t size)
    {
        FuzzedDataProvider input(data, size);
        bufferSize = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
        const std::uint8_t nulls = input.ConsumeIntegral<std::uint8_t>();
        // Null arguments are the rarer case; most inputs give all four texts.
        nullSection = (nulls & 0x07) == 0x07;
        nullKey = (nulls & 0x38) == 0x38;
        nullValue = (nulls & 0xC0) == 0xC0;
        section = CText(input.ConsumeRandomLengthString(64));
        key = CText(input.ConsumeRandomLengthString(64));
        value = CText(input.ConsumeRandomLengthString(64));
        defaultValue = CText(input.ConsumeRandomLengthString(64));
        file = input.ConsumeRemainingBytesAsString();
    }

    const char* Section() const { return nullSection ? nullptr : section.c_str(); }
    const char* Key() const { return nullKey ? nullptr : key.c_str(); }
    const char* Value() const { return nullValue ? nullptr : value.c_str(); }

private:
    // The arguments are C texts: a NUL ends them.
    static std::string CText(const std::string& text) { return std::string(text.c_str()); }
};

}  // namespace fuzz
