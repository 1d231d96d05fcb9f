// The library loader natively: dlopen, the library's own notice queue, and its log-in reason
// caught on standard error.
#include "library_loader.h"

#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

#include "console.h"
#include "text.h"

namespace console {

namespace {

void* g_module = nullptr;
// Points at the caller's Library, not at a copy, so that object must outlive the calls to
// LibraryFile and NextNotice.
Library* g_bound = nullptr;
std::uintptr_t g_queue = 0;
LibraryMessage g_message;
int g_savedStderr = -1;
FILE* g_stderrCopy = nullptr;

template <typename F>
bool Bind(F& f, const char* name)
{
    // F is deduced from the member being filled, so the address takes on that export's own type.
    f = reinterpret_cast<F>(dlsym(g_module, name));
    if (f == nullptr) Message(std::string("the library has no export ") + name);
    return f != nullptr;
}

}  // namespace

bool OpenLibrary(const std::string& path, std::string* why)
{
    // RTLD_NOW resolves every function symbol at once, so an unresolved one fails here with a
    // reason and not at some later call.
    g_module = dlopen(path.c_str(), RTLD_NOW);
    if (g_module == nullptr) *why = dlerror();
    return g_module != nullptr;
}

bool BindLibrary(Library& lib)
{
    // The results are joined with &= and not &&, so the binding goes on after a failure and each
    // missing export is named.
    bool ok = true;
#define CONSOLE_BIND(name) ok &= Bind(lib.name, #name);
    CONSOLE_EXPORTS(CONSOLE_BIND)
#undef CONSOLE_BIND
    ok &= Bind(lib.CreateQueue, "OrvaCreateNoticeQueue");
    ok &= Bind(lib.NextNotice, "OrvaNextNotice");
    ok &= Bind(lib.DestroyQueue, "OrvaDestroyNoticeQueue");
    g_bound = &lib;
    return ok;
}

std::string LibraryFile()
{
    // Asks which loaded file holds the address of TradeInitialize, so the answer is "" until
    // BindLibrary has run.
    Dl_info info;
    if (g_bound == nullptr || dladdr(reinterpret_cast<void*>(g_bound->TradeInitialize), &info) == 0 ||
        info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

std::string LibraryVersion()
{
    return "version: the shared library carries no version resource; it is built from the same tree as the "
           "console, whose version is in the manifest";
}

void InterceptMessages() {}

LibraryMessage& CaughtMessage() { return g_message; }

// The native library shows a refused log-in's reason on standard error as "[caption] text". The
// console catches what the library writes there during the log-in and passes anything else on.
void StartCatchingMessages()
{
    std::fflush(stderr);
    // The whole descriptor 2 is redirected, not just this program's stream, so text the library
    // writes by any route lands in the temporary file. If no file can be made, standard error
    // stays as it was and StopCatchingMessages does nothing.
    g_stderrCopy = std::tmpfile();
    if (g_stderrCopy == nullptr) return;
    g_savedStderr = dup(2);
    if (g_savedStderr < 0 || dup2(fileno(g_stderrCopy), 2) < 0) {
        std::fclose(g_stderrCopy);
        g_stderrCopy = nullptr;
    }
}

void StopCatchingMessages()
{
    if (g_stderrCopy == nullptr) return;
    // Anything still buffered must reach the file before descriptor 2 is given back.
    std::fflush(stderr);
    dup2(g_savedStderr, 2);
    close(g_savedStderr);
    // Descriptor 2 shared its file position with this stream, so the position stands at the end of
    // what was written.
    std::rewind(g_stderrCopy);
    std::string all;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, g_stderrCopy)) > 0;) all.append(buffer, n);
    std::fclose(g_stderrCopy);
    g_stderrCopy = nullptr;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        // "[Login] refused" has its "]" at index 6, which gives the caption "Login" and the text
        // from index 8, "refused". With several such lines the last one stays; with none,
        // g_message keeps what it held.
        std::size_t close = line.find("] ");
        if (!line.empty() && line[0] == '[' && close != std::string::npos) {
            g_message.caption = line.substr(1, close - 1);
            g_message.text = line.substr(close + 2);
        } else if (!line.empty()) {
            // Standard error is already restored here, so these lines reach their usual place.
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        start = end + 1;
    }
}

bool CreateNoticeTarget(Library& lib, std::uintptr_t* window)
{
    // BindLibrary must have filled CreateQueue first. The queue's value takes the place of a
    // window handle, and 0 means failure.
    g_queue = lib.CreateQueue();
    *window = g_queue;
    return g_queue != 0;
}

bool NextNotice(std::uint32_t timeoutMs, RawNotice* out)
{
    OrvaNotice n;
    // Any result but 1 counts as no notice, and *out is left untouched.
    if (g_bound->NextNotice(g_queue, timeoutMs, &n) != 1) return false;
    *out = {n.message, n.wParam, n.lParam};
    return true;
}

}  // namespace console
