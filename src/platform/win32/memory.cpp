// Memory regions and system information on Win32.
#include "platform/win32/windows_api.h"

#include "platform/platform.h"

namespace plat {

std::uint32_t PageSize()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

std::uint32_t ProcessorCount()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

void* ReserveAndCommit(std::size_t bytes)
{
    if (FaultHits(FaultPoint::ReserveAndCommit)) return nullptr;
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

void Decommit(void* region, std::size_t bytes)
{
    if (region) ::VirtualFree(region, bytes, MEM_DECOMMIT);
}

void Release(void* region, std::size_t /*bytes*/)
{
    // A release always frees the whole region and must be given the size 0.
    if (region) ::VirtualFree(region, 0, MEM_RELEASE);
}

}  // namespace plat
