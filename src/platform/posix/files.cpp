// Files and folders on POSIX. Every path arrives as a Windows text and is turned into a POSIX one
// with NativePath before it reaches the system.
//
// Files opened in text mode (any mode without 'b', as on Windows) are wrapped so that a line feed
// is written as CR LF and CR LF reads back as a line feed; the bytes on disk are then the same as
// the Windows build leaves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/native_path.h"

namespace plat {

namespace {

bool WriteAll(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyContent(int from, int to)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(to, chunk, static_cast<std::size_t>(n))) return false;
    }
}

// The text-mode layer: the cookie is the underlying binary stream.
ssize_t TextRead(void* cookie, char* buffer, std::size_t size)
{
    auto* raw = static_cast<std::FILE*>(cookie);
    std::size_t count = 0;
    while (count < size) {
        int c = std::getc(raw);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::getc(raw);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, raw);
            }
        }
        buffer[count++] = static_cast<char>(c);
    }
    if (count == 0 && std::ferror(raw)) return -1;
    return static_cast<ssize_t>(count);
}

ssize_t TextWrite(void* cookie, const char* buffer, std::size_t size)
{
    auto* raw = static_cast<std::FILE*>(cookie);
    for (std::size_t i = 0; i < size; ++i) {
        if (buffer[i] == '\n' && std::putc('\r', raw) == EOF) return 0;
        if (std::putc(buffer[i], raw) == EOF) return 0;
    }
    return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* offset, int whence)
{
    auto* raw = static_cast<std::FILE*>(cookie);
    if (fseeko(raw, *offset, whence) != 0) return -1;
    *offset = ftello(raw);
    return 0;
}

int TextClose(void* cookie)
{
    return std::fclose(static_cast<std::FILE*>(cookie));
}

}  // namespace

bool PathExists(const char* path)
{
    struct stat status;
    return ::stat(NativePath(path).c_str(), &status) == 0;
}

bool CreateFolder(const char* path)
{
    if (FaultHits(FaultPoint::CreateFolder)) return false;
    return ::mkdir(NativePath(path).c_str(), 0777) == 0;
}

bool CopyFile(const char* from, const char* to, bool failIfExists)
{
    if (FaultHits(FaultPoint::CopyFile)) return false;
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat status;
    if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(in);
        return false;
    }
    const mode_t mode = status.st_mode & 0777;

    bool copied;
    if (failIfExists) {
        // O_EXCL makes "does it exist" and "create it" one step; a copy that fails half-way removes
        // the file it created.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (out < 0) {
            ::close(in);
            return false;
        }
        copied = CopyContent(in, out);
        copied = ::close(out) == 0 && copied;
        if (!copied) ::unlink(target.c_str());
    } else {
        // The copy goes to a new file that replaces the target only once it is complete, so a
        // failed copy leaves the old target, and copying a file onto itself loses nothing.
        static std::atomic<unsigned> counter{0};
        const std::string temporary =
            target + ".~" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
        const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (out < 0) {
            ::close(in);
            return false;
        }
        copied = CopyContent(in, out);
        copied = ::close(out) == 0 && copied;
        copied = copied && ::rename(temporary.c_str(), target.c_str()) == 0;
        if (!copied) ::unlink(temporary.c_str());
    }
    ::close(in);
    return copied;
}

bool DeleteFile(const char* path)
{
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool FileWriteTime(const char* path, std::uint64_t* seconds)
{
    struct stat status;
    if (!seconds || ::stat(NativePath(path).c_str(), &status) != 0) return false;
    *seconds = status.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(status.st_mtime);
    return true;
}

bool ListFolder(const char* folder, FolderVisitor visit, void* context)
{
    std::string native = NativePath(folder);
    if (native.empty()) native = ".";
    DIR* listing = ::opendir(native.c_str());
    if (!listing) return false;
    if (native.back() != '/') native += '/';
    while (dirent* entry = ::readdir(listing)) {
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat status;
            isFolder = ::stat((native + entry->d_name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        visit(entry->d_name, isFolder, context);
    }
    ::closedir(listing);
    return true;
}

bool GetCurrentFolder(char* buffer, std::size_t size)
{
    return buffer && size > 0 && ::getcwd(buffer, size) != nullptr;
}

std::FILE* OpenFile(const char* path, const char* mode)
{
    if (FaultHits(FaultPoint::OpenFile)) return nullptr;
    const std::string native = NativePath(path);
    std::string rawMode;
    bool text = true;
    for (const char* m = mode; *m; ++m) {
        if (*m == 'b') text = false;
        if (*m != 't' && *m != 'b') rawMode += *m;
    }
    std::FILE* raw = std::fopen(native.c_str(), rawMode.c_str());
    if (!raw || !text) return raw;

    cookie_io_functions_t layer{TextRead, TextWrite, TextSeek, TextClose};
    std::FILE* wrapped = fopencookie(raw, rawMode.c_str(), layer);
    if (!wrapped) std::fclose(raw);
    return wrapped;
}

namespace {

// True when the regular file at path holds exactly bytes.
bool HoldsBytes(const std::string& path, const std::string& bytes)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != bytes.size()) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[65536];
    std::size_t at = 0;
    bool same = true;
    while (same) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && at == bytes.size();
            break;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        same = got <= bytes.size() - at && std::memcmp(chunk, bytes.data() + at, got) == 0;
        at += got;
    }
    ::close(fd);
    return same;
}

}  // namespace

bool ReplaceFileContents(const char* path, const std::string& bytes)
{
    if (!path) return false;
    const std::string target = NativePath(path);
    // A file that holds these bytes already is left as it is: a rename would write them again and
    // free the old file's blocks, which on some disks costs more than the rest of the request.
    if (HoldsBytes(target, bytes)) return true;
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        target + ".~" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // A replaced file keeps its permissions; a new one gets the usual ones.
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    // A hit stands for a disk that fills up while the new text is written.
    const bool written = !FaultHits(FaultPoint::ReplaceFile) && WriteAll(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

namespace {

void StampOf(const struct stat& status, FileStamp* stamp)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    stamp->volume = static_cast<std::uint64_t>(status.st_dev);
    stamp->index = static_cast<std::uint64_t>(status.st_ino);
    stamp->size = static_cast<std::uint64_t>(status.st_size);
    stamp->lastWrite = ns(status.st_mtim);
    stamp->writeAgeMs = (ns(now) - stamp->lastWrite) / 1000000;
}

}  // namespace

bool GetFileStamp(const char* path, FileStamp* stamp)
{
    struct stat status;
    if (!path || !stamp || ::stat(NativePath(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    StampOf(status, stamp);
    return true;
}

namespace {

// The bytes of the open file fd, of the given size, from its start.
bool ReadAllOf(int fd, std::uint64_t size, std::string* bytes)
{
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at < bytes->size()) {
        const ssize_t n = ::pread(fd, &(*bytes)[at], bytes->size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    // A file that grew meanwhile holds more than its stamp says.
    char more;
    ssize_t n;
    while ((n = ::pread(fd, &more, 1, static_cast<off_t>(at))) < 0 && errno == EINTR) {}
    return n == 0;
}

}  // namespace

// The device comes with the rest of a stat at no cost: it is taken as it is.
bool RestampFile(const char* path, const FileStamp&, FileStamp* stamp, std::string* bytes)
{
    if (!path || !stamp) return false;
    if (bytes == nullptr) return GetFileStamp(path, stamp);
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    FileStamp got;
    bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (read) {
        StampOf(status, &got);
        read = ReadAllOf(fd, got.size, bytes);
    }
    ::close(fd);
    if (read) *stamp = got;
    return read;
}

AppendOutcome AppendToFile(const char* path, std::string_view bytes, const FileStamp& expected, FileStamp* after,
                           const std::string* held)
{
    if (!path || !after) return AppendOutcome::Failed;
    if (FaultHits(FaultPoint::OpenFile)) return AppendOutcome::Failed;
    const int fd = ::open(NativePath(path).c_str(), (held ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? AppendOutcome::NotThatFile : AppendOutcome::Failed;
    struct stat status;
    FileStamp now;
    bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (same) {
        StampOf(status, &now);
        same = now.SameContent(expected);
    }
    std::string read;
    if (same && held != nullptr) same = ReadAllOf(fd, now.size, &read) && read == *held;
    if (!same) {
        ::close(fd);
        return AppendOutcome::NotThatFile;
    }
    // A hit stands for a disk that fills up half-way through the bytes.
    const bool half = FaultHits(FaultPoint::AppendFile);
    const bool written = WriteAll(fd, bytes.data(), half ? bytes.size() / 2 : bytes.size()) && !half;
    if (!written) {
        // What went in is taken off again; another writer's bytes behind ours would go with it, but
        // none can be told apart from ours here.
        while (::ftruncate(fd, static_cast<off_t>(status.st_size)) != 0 && errno == EINTR) {}
    }
    // The time of a write is set as it is made here: the stamp of the open file is the one it keeps.
    *after = FileStamp();
    if (written && ::fstat(fd, &status) == 0) StampOf(status, after);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        *after = FileStamp();
        return AppendOutcome::Failed;
    }
    return AppendOutcome::Appended;
}

}  // namespace plat
