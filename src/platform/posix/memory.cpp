// Memory regions and system information on POSIX.
//
// A region is an anonymous private mapping. Decommitting maps fresh inaccessible pages over it, which
// gives the memory back and makes any later touch fault, as it does on Windows; the address range
// stays reserved until it is released.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

std::uint32_t PageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint32_t>(size) : 4096u;
}

std::uint32_t ProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::uint32_t>(count) : 1u;
}

void* ReserveAndCommit(std::size_t bytes)
{
    if (bytes == 0 || FaultHits(FaultPoint::ReserveAndCommit)) return nullptr;
    // Linux hands out anonymous mappings from the top of the address space already.
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return region == MAP_FAILED ? nullptr : region;
}

void Decommit(void* region, std::size_t bytes)
{
    if (!region || bytes == 0) return;
    mmap(region, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

void Release(void* region, std::size_t bytes)
{
    if (!region || bytes == 0) return;
    munmap(region, bytes);
}

}  // namespace plat
