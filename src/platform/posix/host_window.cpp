// The user-interface services on POSIX. There is no window system to talk to: notices go to the
// notice queue that the host window value names, message boxes go to stderr, and the message pump,
// the quit request and COM have nothing to do.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/notice_queue_registry.h"

namespace plat {

namespace {

// The library's texts are GB2312, read here as GBK, its superset; a terminal expects UTF-8. Falls
// back to the raw bytes when the conversion is not available or the text does not convert.
std::string Readable(const char* text)
{
    if (!text) return std::string();
    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) return text;
    std::string in = text;
    std::string out(in.size() * 3 + 1, '\0');
    char* inPointer = &in[0];
    std::size_t inLeft = in.size();
    char* outPointer = &out[0];
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) return text;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

bool PostNotice(HostWindow window, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam)
{
    return AppendToNoticeQueue(window, OrvaNotice{message, wParam, lParam});
}

void PumpThreadMessages() {}

void WithdrawNotices(HostWindow window, std::uint32_t message, bool (*going)(std::uintptr_t, void*),
                     void* context)
{
    WithdrawFromNoticeQueue(window, message, going, context);
}

void ShowErrorBox(HostWindow /*owner*/, const char* text, const char* caption, bool /*topmost*/)
{
    std::fprintf(stderr, "[%s] %s\n", Readable(caption).c_str(), Readable(text).c_str());
}

void PostQuitRequest() {}

void ComInitialize() {}

void ComUninitialize() {}

void SetLastErrorInvalidHandle()
{
    errno = EBADF;
}

}  // namespace plat
