// Files and folders on Win32; paths are Windows texts already and pass through unchanged.
#include "platform/win32/windows_api.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

bool PathExists(const char* path)
{
    return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(const char* path)
{
    if (FaultHits(FaultPoint::CreateFolder)) return false;
    return ::CreateDirectoryA(path, nullptr) != 0;
}

bool CopyFile(const char* from, const char* to, bool failIfExists)
{
    if (FaultHits(FaultPoint::CopyFile)) return false;
    return ::CopyFileA(from, to, failIfExists ? TRUE : FALSE) != 0;
}

bool DeleteFile(const char* path)
{
    return ::DeleteFileA(path) != 0;
}

bool FileWriteTime(const char* path, std::uint64_t* seconds)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!seconds || !::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    // 100-ns ticks since 1601; 11644473600 seconds lie between 1601 and 1970.
    const std::uint64_t ticks =
        (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    const std::uint64_t since1601 = ticks / 10000000u;
    *seconds = since1601 > 11644473600u ? since1601 - 11644473600u : 0;
    return true;
}

bool ListFolder(const char* folder, FolderVisitor visit, void* context)
{
    std::string pattern = folder ? folder : "";
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += "*.*";
    WIN32_FIND_DATAA entry;
    HANDLE listing = ::FindFirstFileA(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return false;
    do {
        visit(entry.cFileName, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, context);
    } while (::FindNextFileA(listing, &entry));
    ::FindClose(listing);
    return true;
}

bool GetCurrentFolder(char* buffer, std::size_t size)
{
    if (!buffer || size == 0) return false;
    const DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
    if (length == 0 || length >= size) return false;
    // Only a drive's root ("C:\") ends in a separator; it keeps it, since "C:" names another folder.
    return true;
}

std::FILE* OpenFile(const char* path, const char* mode)
{
    if (FaultHits(FaultPoint::OpenFile)) return nullptr;
    return std::fopen(path, mode);
}

namespace {

// True when the file at path holds exactly bytes.
bool HoldsBytes(const char* path, const std::string& bytes)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow) !=
            bytes.size()) {
        return false;
    }
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<char> buffer(65536);
    std::size_t at = 0;
    bool same = true;
    while (same) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            same = false;
            break;
        }
        if (got == 0) {
            same = at == bytes.size();
            break;
        }
        same = got <= bytes.size() - at && std::memcmp(buffer.data(), bytes.data() + at, got) == 0;
        at += got;
    }
    ::CloseHandle(file);
    return same;
}

}  // namespace

bool ReplaceFileContents(const char* path, const std::string& bytes)
{
    if (!path) return false;
    // A file that holds these bytes already is left as it is, rather than written again.
    if (HoldsBytes(path, bytes)) return true;
    static std::atomic<unsigned> counter{0};
    const std::string temporary = std::string(path) + ".~" + std::to_string(::GetCurrentProcessId()) + "." +
                                  std::to_string(counter.fetch_add(1));
    HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A hit stands for a disk that fills up while the new text is written.
    bool written = !FaultHits(FaultPoint::ReplaceFile);
    for (std::size_t done = 0; written && done < bytes.size();) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(bytes.size() - done < (1u << 30) ? bytes.size() - done : (1u << 30));
        written = ::WriteFile(file, bytes.data() + done, piece, &wrote, nullptr) != 0 && wrote > 0;
        done += wrote;
    }
    written = ::CloseHandle(file) != 0 && written;
    if (written && ::MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING) != 0) return true;
    ::DeleteFileA(temporary.c_str());
    return false;
}

namespace {

std::int64_t Ticks(const FILETIME& t)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

void SetWriteAge(FileStamp* stamp)
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    stamp->writeAgeMs = (Ticks(now) - stamp->lastWrite) / 10000;     // 100 ns ticks
}

// Opened for its attributes only, and sharing everything, so that nobody's write or rename waits.
HANDLE OpenForStamp(const char* path)
{
    return ::CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The number, size and time of last write of an open file, without its volume: the system's call
// that gives them all also asks for the volume's serial, which some systems take a millisecond to
// tell. The number comes from the native call that the system's own call uses, where it can be had.
bool StampWithoutVolume(HANDLE file, FileStamp* stamp)
{
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) || standard.Directory)
        return false;
    using QueryInformationFile = LONG(WINAPI*)(HANDLE, void* status, void* information, ULONG length, int kind);
    static const QueryInformationFile query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    constexpr int kFileInternalInformation = 6;
    struct {
        void* status;
        ULONG_PTR information;
    } io = {};
    LARGE_INTEGER index = {};
    if (query != nullptr && query(file, &io, &index, sizeof index, kFileInternalInformation) >= 0) {
        stamp->index = static_cast<std::uint64_t>(index.QuadPart);
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(file, &info)) return false;
        stamp->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    stamp->size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    stamp->lastWrite = basic.LastWriteTime.QuadPart;
    SetWriteAge(stamp);
    return true;
}

}  // namespace

bool GetFileStamp(const char* path, FileStamp* stamp)
{
    if (!path || !stamp) return false;
    HANDLE file = OpenForStamp(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool got = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!got) return false;
    stamp->volume = info.dwVolumeSerialNumber;
    stamp->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->lastWrite = Ticks(info.ftLastWriteTime);
    SetWriteAge(stamp);
    return true;
}

namespace {

// The bytes of the open file, of the given size, from its start.
bool ReadAllOf(HANDLE file, std::uint64_t size, std::string* bytes)
{
    LARGE_INTEGER start = {};
    if (size > 0x7FFFFFFFu || !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at < bytes->size()) {
        DWORD got = 0;
        if (!::ReadFile(file, &(*bytes)[at], static_cast<DWORD>(bytes->size() - at), &got, nullptr) || got == 0)
            return false;
        at += got;
    }
    // A file that grew meanwhile holds more than its stamp says.
    char more;
    DWORD got = 0;
    return ::ReadFile(file, &more, 1, &got, nullptr) && got == 0;
}

}  // namespace

bool RestampFile(const char* path, const FileStamp& earlier, FileStamp* stamp, std::string* bytes)
{
    if (!path || !stamp) return false;
    HANDLE file = bytes == nullptr ? OpenForStamp(path)
                                   : ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FileStamp got;
    bool stamped = StampWithoutVolume(file, &got);
    if (stamped && bytes != nullptr) stamped = ReadAllOf(file, got.size, bytes);
    ::CloseHandle(file);
    if (!stamped) return false;
    got.volume = earlier.volume;
    *stamp = got;
    return true;
}

AppendOutcome AppendToFile(const char* path, std::string_view bytes, const FileStamp& expected, FileStamp* after,
                           const std::string* held)
{
    if (!path || !after) return AppendOutcome::Failed;
    if (FaultHits(FaultPoint::OpenFile)) return AppendOutcome::Failed;
    // Shared as the C runtime's fopen shares a file it writes.
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE | (held != nullptr ? GENERIC_READ : FILE_READ_ATTRIBUTES),
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? AppendOutcome::NotThatFile
                                                                               : AppendOutcome::Failed;
    }
    // The volume is the one of the path that expected was taken from.
    FileStamp now;
    now.volume = expected.volume;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(expected.size);
    bool same = StampWithoutVolume(file, &now) && now.SameContent(expected);
    std::string read;
    if (same && held != nullptr) same = ReadAllOf(file, now.size, &read) && read == *held;
    if (!same || !::SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
        ::CloseHandle(file);
        return AppendOutcome::NotThatFile;
    }
    // A hit stands for a disk that fills up half-way through the bytes.
    const bool half = FaultHits(FaultPoint::AppendFile);
    const std::size_t length = half ? bytes.size() / 2 : bytes.size();
    bool written = !half;
    for (std::size_t done = 0; done < length;) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(length - done < (1u << 30) ? length - done : (1u << 30));
        if (!::WriteFile(file, bytes.data() + done, piece, &wrote, nullptr) || wrote == 0) {
            written = false;
            break;
        }
        done += wrote;
    }
    // What went in is taken off again.
    if (!written && ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
    // Some file systems set the time of a write only as the file is closed; set now, it stays, and
    // the stamp taken on the open file is the one the file keeps.
    *after = FileStamp();
    if (written) {
        FILETIME time;
        ::GetSystemTimeAsFileTime(&time);
        if (::SetFileTime(file, nullptr, nullptr, &time) && StampWithoutVolume(file, after))
            after->volume = expected.volume;
        else
            *after = FileStamp();
    }
    written = ::CloseHandle(file) != 0 && written;
    if (!written) {
        *after = FileStamp();
        return AppendOutcome::Failed;
    }
    return AppendOutcome::Appended;
}

}  // namespace plat
