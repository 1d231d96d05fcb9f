#include "interface/user_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "session/session_state.h"

namespace orva {

namespace {

constexpr std::size_t kMaxFolderPath = 4090;

// The host files that a new UserFolder receives a copy of, in the order they are copied.
const char* const kSeedFiles[] = {
    "Consign.ini", "ordrtime.ini", "scriptorder.ini", "Dealed.dat", "DEALLIST.SET", "pcorder.dat",
};

struct CopyContext {
    const char* source;
    const char* target;
};

void CopyPlainFile(const char* name, bool isFolder, void* context)
{
    if (isFolder) return;   // also skips "." and ".."
    const CopyContext* c = static_cast<const CopyContext*>(context);
    const std::string from = std::string(c->source) + name;
    const std::string to = std::string(c->target) + name;
    plat::CopyFile(from.c_str(), to.c_str(), true);
}

void CopyIfAbsent(const std::string& hostFolder, const std::string& userFolder, const char* name)
{
    plat::CopyFile((hostFolder + name).c_str(), (userFolder + name).c_str(), true);
}

// The process id in a temporary file's name of the library's own making: the name of the file it
// replaces, ".~", the writer's process id, "." and a number (platform ReplaceFileContents and
// CopyFile). 0 when the name is not of that form.
std::uint32_t TemporaryWriter(const char* name)
{
    const char* marker = nullptr;
    for (const char* p = std::strstr(name, ".~"); p != nullptr; p = std::strstr(p + 1, ".~")) marker = p;
    if (marker == nullptr || marker == name) return 0;
    const char* p = marker + 2;
    std::uint64_t process = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        process = process * 10 + static_cast<unsigned>(*p - '0');
        if (process > 0xFFFFFFFFu) return 0;
    }
    if (p == digits || *p != '.') return 0;
    const char* number = ++p;
    for (; *p >= '0' && *p <= '9'; ++p) {}
    if (p == number || *p != '\0') return 0;
    return static_cast<std::uint32_t>(process);
}

struct SweepContext {
    const char* folder;
    std::uint64_t sessionStart;
};

void RemoveIfLeftByDeadWriter(const char* name, bool isFolder, void* context)
{
    if (isFolder) return;
    const SweepContext* c = static_cast<const SweepContext*>(context);
    const std::uint32_t writer = TemporaryWriter(name);
    // A temporary of this process may belong to a writer that is still at work (a thread a log-out
    // left behind), and one of a live process certainly does.
    if (writer == 0 || writer == plat::CurrentProcessId() || plat::ProcessRunning(writer)) return;
    const std::string path = std::string(c->folder) + name;
    std::uint64_t written = 0;
    if (!plat::FileWriteTime(path.c_str(), &written) || written >= c->sessionStart) return;
    plat::DeleteFile(path.c_str());
}

}  // namespace

void RemoveDeadTemporaries(const char* folder, std::uint64_t sessionStart)
{
    SweepContext context{folder, sessionStart};
    plat::ListFolder(folder, RemoveIfLeftByDeadWriter, &context);
}

bool DeriveUserFolder(const char* profilePath, const char* userId, char* hostFolder, char* userFolder)
{
    hostFolder[0] = '\0';
    userFolder[0] = '\0';
    const char* lastSlash = std::strrchr(profilePath, '\\');
    const std::size_t hostLength = lastSlash != nullptr ? static_cast<std::size_t>(lastSlash - profilePath) + 1 : 0;
    int userLength;
    if (lastSlash != nullptr)
        userLength = std::snprintf(nullptr, 0, "%.*s%s\\", static_cast<int>(hostLength), profilePath, userId);
    else
        userLength = std::snprintf(nullptr, 0, ".\\%s\\", userId);
    if (hostLength >= kPathBytes || userLength < 0 || static_cast<std::size_t>(userLength) >= kPathBytes)
        return false;
    std::memcpy(hostFolder, profilePath, hostLength);
    hostFolder[hostLength] = '\0';
    if (lastSlash != nullptr)
        std::snprintf(userFolder, kPathBytes, "%s%s\\", hostFolder, userId);
    else
        std::snprintf(userFolder, kPathBytes, ".\\%s\\", userId);
    return true;
}

void PrepareUserFolder(const char* profilePath, const char* userId)
{
    SessionState& s = Session();
    if (!DeriveUserFolder(profilePath, userId, s.hostFolder, s.userFolder)) return;
    EnsureFolderPath(s.userFolder);
    // A process that died while it rewrote one of its files left the temporary behind; nothing else
    // would ever remove it.
    RemoveDeadTemporaries(s.userFolder, plat::SecondsNow());

    const std::string hostFolder = s.hostFolder;
    const std::string userFolder = s.userFolder;
    const std::string marker = userFolder + "FilesCop.ied";
    if (plat::PathExists(marker.c_str())) return;

    // The marker goes first: a seeding cut short by a crash is not started again at the next
    // log-in, and the copies below never overwrite what the folder already holds anyway.
    if (std::FILE* f = plat::OpenFile(marker.c_str(), "wb")) std::fclose(f);

    for (const char* name : kSeedFiles) CopyIfAbsent(hostFolder, userFolder, name);
    if (plat::PathExists((hostFolder + "stopordr.ini").c_str()))
        CopyIfAbsent(hostFolder, userFolder, "stopordr.ini");

    // Both subfolders exist afterwards even when the host has none to copy from: the journal is
    // written into tradelog\ and never creates it.
    for (const char* sub : {"stoporder\\", "tradelog\\"}) {
        const std::string from = hostFolder + sub;
        const std::string to = userFolder + sub;
        plat::CreateFolder(to.c_str());
        CopyFolderFiles(from.c_str(), to.c_str());
    }
}

bool EnsureFolderPath(const char* path)
{
    if (plat::PathExists(path)) return true;
    const std::size_t length = std::strlen(path);
    if (length >= kMaxFolderPath) return false;

    char work[4096];
    std::memcpy(work, path, length + 1);
    if (length == 0 || work[length - 1] != '\\') {
        work[length] = '\\';
        work[length + 1] = '\0';
    }
    for (char* p = std::strchr(work, '\\'); p != nullptr; p = std::strchr(p + 1, '\\')) {
        *p = '\0';
        if (work[0] != '\0' && !plat::PathExists(work)) plat::CreateFolder(work);
        *p = '\\';
    }
    return true;
}

void CopyFolderFiles(const char* sourceFolder, const char* targetFolder)
{
    CopyContext context{sourceFolder, targetFolder};
    plat::ListFolder(sourceFolder, CopyPlainFile, &context);
}

}  // namespace orva
