/*
 * Builds a fresh folder tree under the temp folder, makes its bin the current folder while a
 * HostLayout lives, and deletes the tree afterwards. Every path and ini write derives from root_,
 * which the constructor sets once. The current folder belongs to the whole process, so layouts
 * alive at the same time must end in reverse order of construction.
 */
#include "host_layout.h"

#include <windows.h>

#include <cstdio>

namespace host {

namespace {

// The folder must end with a backslash, since "*" and the entry names are appended directly.
// Contents go first because RemoveDirectoryA removes only an empty folder.
void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path + "\\");
            else DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &data));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

HostLayout::HostLayout()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    // Process id and counter keep folders apart: the second layout of process 1234 gets
    // orva-host-1234-2.
    static int counter = 0;
    std::snprintf(name, sizeof name, "orva-host-%lu-%d\\", GetCurrentProcessId(), ++counter);
    root_ = std::string(temp) + name;
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA((root_ + "CFG").c_str(), nullptr);
    CreateDirectoryA((root_ + "bin").c_str(), nullptr);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    previous_ = cwd;
    SetCurrentDirectoryA((root_ + "bin").c_str());
}

HostLayout::~HostLayout()
{
    // Leaving bin comes first: Windows does not remove a folder that is a process's current one.
    SetCurrentDirectoryA(previous_.c_str());
    RemoveTree(root_);
}

void HostLayout::WriteConsign(const char* key, const char* value)
{
    WritePrivateProfileStringA("veld", key, value, Consign().c_str());
}

void HostLayout::SetServer(unsigned n, const char* name, int group, const std::string& address)
{
    // SetServer(2, "s2", 1, url) writes s2=s2, s2t=1 and s2a=url. The longest key, s4294967295t,
    // takes 13 of the 16 bytes with its zero.
    char key[16], value[16];
    std::snprintf(key, sizeof key, "s%u", n);
    WriteConsign(key, name);
    std::snprintf(key, sizeof key, "s%ut", n);
    std::snprintf(value, sizeof value, "%d", group);
    WriteConsign(key, value);
    std::snprintf(key, sizeof key, "s%ua", n);
    WriteConsign(key, address.c_str());
}

std::string ReadFileBytes(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads the same as an empty one.
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool FileExists(const std::string& path)
{
    // True for a folder as well.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace host
