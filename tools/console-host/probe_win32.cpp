// The probe on WinInet.
#include "probe.h"

#include <windows.h>
#include <wininet.h>

namespace console {

namespace {

// With length -1 the returned count includes the terminator: for L"abc" n is 4 and the string gets
// 3 characters. The second call writes all 4, the last zero landing on the string's own
// terminator. A failed conversion (n 0) and an empty text (n 1) both give "".
std::string Utf8(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The reverse of Utf8(), with the same counting of the terminator, here in UTF-16 units.
std::wstring Wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

// Gives the system's wording followed by the number, or "WinInet error (12007)" when no wording is
// found; the number is kept because the wording depends on the machine's language.
std::string ErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    // The texts of WinInet's codes are in wininet.dll's own message table, so the lookup goes to
    // that module and not to the system's. With ALLOCATE_BUFFER the function allocates the text
    // and stores its address in the pointer, hence the cast and the LocalFree below.
    // IGNORE_INSERTS is needed because no arguments are passed for placeholders.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                   GetModuleHandleW(L"wininet.dll"), error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text ? Utf8(text) : "";
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return (out.empty() ? std::string("WinInet error") : out) + " (" + std::to_string(error) + ")";
}

// Why a certificate was refused, where WinInet says.
const char* CertificateProblem(DWORD error)
{
    // nullptr means that the error is not about a certificate, and the caller goes on to its other
    // cases.
    switch (error) {
    case ERROR_INTERNET_INVALID_CA: return "the certificate's authority is not trusted on this machine";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return "the certificate is for another host name";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return "the certificate has expired or is not valid yet";
    case ERROR_INTERNET_SEC_CERT_REVOKED: return "the certificate has been revoked";
    case ERROR_INTERNET_SEC_CERT_ERRORS: return "the certificate has errors";
    case ERROR_INTERNET_SEC_INVALID_CERT: return "the certificate is not valid";
    case ERROR_INTERNET_SEC_CERT_REV_FAILED: return "the certificate's revocation could not be checked (its authority may not be trusted)";
    default: return nullptr;
    }
}

}  // namespace

ProbeResult ProbeServer(const std::string& url, int timeoutSeconds)
{
    ProbeResult r;
    r.tls = url.size() >= 8 && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, url.c_str(), 8, "https://", 8) == CSTR_EQUAL;
    // DIRECT bypasses any configured proxy, whose answer could otherwise be taken for the
    // server's.
    HINTERNET net = InternetOpenW(L"orva-console", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (net == nullptr) {
        r.error = ErrorText(GetLastError());
        return r;
    }
    // Set on the session handle before the request is opened, so the request inherits them. Each
    // limit covers its own phase, so the whole exchange may take longer than timeoutSeconds.
    DWORD ms = static_cast<DWORD>(timeoutSeconds) * 1000;
    InternetSetOptionW(net, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(net, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionW(net, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    // Started before the open call, so the round trip includes name lookup, connecting, the TLS
    // handshake and reading the body.
    QueryPerformanceCounter(&start);
    // The cache flags make the answer come from the server and not from a stored copy, and NO_UI
    // keeps WinInet from showing dialogs. No flag here ignores certificate errors, so an https
    // request that opens has passed the check; r.trusted below relies on this.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                        INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_KEEP_CONNECTION;
    HINTERNET request = InternetOpenUrlW(net, Wide(url).c_str(), nullptr, 0, flags, 0);
    if (request == nullptr) {
        // Read at once, before another API call can replace the thread's last error.
        const DWORD error = GetLastError();
        const char* certificate = CertificateProblem(error);
        if (certificate != nullptr) {
            // WinInet judges the certificate after connecting, so the server was reached although
            // no request was answered.
            r.reached = true;
            r.tlsProblem = certificate;
            r.error = "the TLS certificate is not trusted";
        } else if (error == ERROR_INTERNET_SECURITY_CHANNEL_ERROR || error == 12175 /* secure failure */) {
            r.reached = true;
            r.tlsProblem = "the TLS handshake failed: " + ErrorText(error);
            r.error = "no TLS session";
        } else if (error == ERROR_INTERNET_NAME_NOT_RESOLVED) {
            r.error = "the host name does not resolve (" + ErrorText(error) + ")";
        } else if (error == ERROR_INTERNET_CANNOT_CONNECT) {
            r.error = "the connection is refused or the host cannot be reached (" + ErrorText(error) + ")";
        } else if (error == ERROR_INTERNET_TIMEOUT) {
            r.error = "no answer within the time (" + ErrorText(error) + ")";
        } else {
            r.error = ErrorText(error);
        }
        InternetCloseHandle(net);
        return r;
    }
    char sink[4096];
    // Reads the body to its end and throws it away, so that the time measured covers the whole
    // exchange; a read error ends the loop as well.
    for (DWORD got = 0; InternetReadFile(request, sink, sizeof sink, &got) && got > 0;) {
    }
    QueryPerformanceCounter(&end);
    DWORD status = 0, size = sizeof status;
    // FLAG_NUMBER delivers the status as a DWORD instead of text; if the query fails, status stays
    // 0.
    HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
    r.reached = r.answered = true;
    r.trusted = r.tls;
    r.httpStatus = static_cast<long>(status);
    // Ticks divided by ticks per second, times 1000: 25,000 ticks at 10,000,000 per second are 2.5
    // ms.
    r.roundTripMs = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    InternetCloseHandle(request);
    InternetCloseHandle(net);
    return r;
}

}  // namespace console
