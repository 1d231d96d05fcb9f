// A native host that loads the shared library at run time, logs in and then leaves without logging
// out: it returns from main, or unloads the library and then exits. Run by leaving_test.cpp.
//
// Usage: leaving_host LIBRARY return|dlclose STAY_MS
// The servers and the profile are found as the library finds them, from the current folder
// (..\CFG\Consign.ini, ..\CFG\user.ini). After the log-in the host stays STAY_MS in the session,
// draining its notices, and says "leaving" on stdout before it leaves.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvatrader.h"

namespace {

template <typename T>
T Find(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "leaving_host: no %s in the library\n", name);
        std::exit(3);
    }
    return reinterpret_cast<T>(symbol);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: leaving_host LIBRARY return|dlclose STAY_MS\n");
        return 2;
    }
    const std::string mode = argv[2];
    const long stayMs = std::atol(argv[3]);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "leaving_host: %s\n", dlerror());
        return 3;
    }
    auto createQueue = Find<uintptr_t (*)()>(library, "OrvaCreateNoticeQueue");
    auto nextNotice = Find<int (*)(uintptr_t, uint32_t, OrvaNotice*)>(library, "OrvaNextNotice");
    auto login = Find<OrvaFn_TradeInitialize>(library, "TradeInitialize");
    auto freeBlock = Find<OrvaFn_TraderDllFree>(library, "TraderDllFree");

    const uintptr_t queue = createQueue();
    const int result = login(queue, 0x0465, 0, "10086", "secret", 0, "..\\CFG\\user.ini");
    if (result != 0) {
        std::fprintf(stderr, "leaving_host: log-in returned %#x\n", static_cast<unsigned>(result));
        return 4;
    }
    std::printf("in session\n");
    std::fflush(stdout);

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stayMs);
    OrvaNotice notice;
    while (std::chrono::steady_clock::now() < until) {
        if (nextNotice(queue, 20, &notice) == 1 && notice.lParam > 0xFFFF)
            freeBlock(reinterpret_cast<void*>(notice.lParam));
    }
    std::printf("leaving\n");
    std::fflush(stdout);
    if (mode == "dlclose") {
        dlclose(library);
        std::exit(0);
    }
    return 0;
}
