// Texts as the console reads and shows them: words of a line, numbers, aligned tables, the
// library's GB2312 record fields shown as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace console {

std::string ToUtf8(const std::string& gb);
std::string FromUtf8(const std::string& utf8);

// The byte offset of the first byte that breaks UTF-8 or is a control character other than a
// tab, or -1 when the whole line is sound.
long BadUtf8At(const std::string& line);

// Columns a UTF-8 text takes on a terminal: the wide East Asian characters take two.
std::size_t Columns(const std::string& utf8);

std::vector<std::string> Words(const std::string& line);

// A decimal number in the C locale's form, whole word, finite.
bool ParseReal(const std::string& s, double* out);
// A decimal integer made of digits only, within [low, high].
bool ParseInt(const std::string& s, long long low, long long high, long long* out);
// What the command line gives to the library: GB2312 text with no more bytes than its field.
bool LibraryText(const std::string& utf8, std::size_t maxBytes, std::string* out);

std::string Number(double v, const char* format = "%.2f");
std::string Hex(std::uint32_t v);
std::string Masked(const std::string& password);

// A field of a record, up to its zero or its width, as UTF-8.
std::string Field(const char* text, std::size_t width);
template <std::size_t N>
std::string Field(const char (&field)[N])
{
    return Field(field, N);
}

// A table with aligned columns; numbers are right-aligned, texts left-aligned.
struct Table {
    std::vector<std::string> head;
    std::vector<bool> right;
    std::vector<std::vector<std::string>> rows;

    void Print(const char* indent = "  ") const;
};

}  // namespace console
