// Small helpers shared by the fuzz targets: a property check that aborts (so that libFuzzer keeps
// the input as a crash), output buffers of exactly the size a caller passes (so that AddressSanitizer
// sees a write one byte past the end), and a scratch folder for targets that touch files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,       \
                         #condition);                                                             \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace fuzz {

// A heap buffer of exactly size bytes, filled with a byte that no function under test writes on
// its own, so that untouched bytes can be told from written ones.
class ExactBuffer {
public:
    static constexpr char kFill = '\x7f';

    explicit ExactBuffer(std::size_t size) : size_(size), bytes_(new char[size ? size : 1])
    {
        std::memset(bytes_.get(), kFill, size ? size : 1);
    }
    char* data() { return size_ ? bytes_.get() : nullptr; }
    std::size_t size() const { return size_; }
    // True when a NUL stands within the buffer.
    bool Terminated() const { return size_ > 0 && std::memchr(bytes_.get(), '\0', size_) != nullptr; }
    bool Untouched() const
    {
        for (std::size_t i = 0; i < size_; ++i)
            if (bytes_[i] != kFill) return false;
        return true;
    }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// A folder of this process's own under the temporary folder, removed when the process ends. Every
// input reuses it, so a target writes and deletes its files within one input.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orva-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removed;
        removed = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return pattern;
    }();
    return folder;
}

// Makes the scratch folder the current folder for the life of the object, for code that writes to
// the host's current folder. libFuzzer reads and writes its own files between inputs, so it always
// finds the folder it was started in.
class InScratchFolder {
public:
    InScratchFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(ScratchFolder()); }
    ~InScratchFolder() { std::filesystem::current_path(previous_); }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Writes bytes to path, replacing what was there.
inline void PutFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

inline std::string GetFile(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

}  // namespace fuzz
