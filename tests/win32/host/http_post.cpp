/*
 * Sends one blocking POST through WinINet and collects the status and body. Session, connection
 * and request are opened in turn, each only if the one before it succeeded. A failure at any of
 * these steps falls through to the shared closing code and leaves the status 0.
 */
#include "http_post.h"

#include <windows.h>
#include <wininet.h>

namespace host {

int PostText(const std::string& url, const std::string& body, std::string* answer)
{
    char hostName[256] = {}, path[1024] = {};
    // Components with a buffer and a length are copied out; those left null and zero are not
    // returned. The port comes back in nPort, from the URL or the scheme's default.
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = hostName;
    parts.dwHostNameLength = sizeof hostName;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return 0;

    int status = 0;
    HINTERNET session = InternetOpenA("orva-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection =
        session ? InternetConnectA(session, hostName, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                : nullptr;
    HINTERNET request = connection ? HttpOpenRequestA(connection, "POST", path, nullptr, nullptr, nullptr,
                                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                                   : nullptr;
    if (request != nullptr &&
        HttpSendRequestA(request, nullptr, 0, const_cast<char*>(body.data()), static_cast<DWORD>(body.size()))) {
        // The number flag makes WinINet store a DWORD instead of text. An error status such as 404
        // is returned like any other.
        DWORD code = 0, size = sizeof code;
        if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
            status = static_cast<int>(code);
        // The old text is dropped only after a successful send; otherwise *answer keeps what it
        // held.
        if (answer != nullptr) {
            answer->clear();
            char buffer[4096];
            DWORD got = 0;
            while (InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0) answer->append(buffer, got);
        }
    }
    // Handles close from child to parent.
    if (request != nullptr) InternetCloseHandle(request);
    if (connection != nullptr) InternetCloseHandle(connection);
    if (session != nullptr) InternetCloseHandle(session);
    return status;
}

}  // namespace host
