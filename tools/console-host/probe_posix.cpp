// The probe on libcurl.
#include "probe.h"

#include <curl/curl.h>

namespace console {

namespace {

// Drops the body. libcurl takes any return value other than the number of bytes offered as a write
// error and aborts the transfer, so the full size is returned.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

ProbeResult ProbeServer(const std::string& url, int timeoutSeconds)
{
    ProbeResult r;
    r.tls = url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8);
    // A function-local static, so libcurl's global set-up runs once per process; its outcome is
    // kept, and after a failure each later probe ends at the error below.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* curl = ready ? curl_easy_init() : nullptr;
    if (curl == nullptr) {
        r.error = "the HTTP client could not be set up";
        return r;
    }
    // libcurl writes its detailed message here during the transfer, so the buffer has to live
    // until the handle is cleaned up. It stays empty when there is no detail, and
    // curl_easy_strerror() then gives the text.
    char why[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, why);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // Keeps libcurl from using signals for its timeouts, which could disturb other threads of the
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds));
    // The limit for the whole exchange, connecting included: with timeoutSeconds 5, up to 5 s to
    // connect and 10 s in all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds) * 2);
    // With both checks on, CURLE_OK for an https address implies a certificate that was verified
    // and matches the host name; r.trusted below rests on that.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy of the environment would answer for the server: the library does not use one either.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const CURLcode rc = curl_easy_perform(curl);
    // A local port is known once a connection was made, before any TLS handshake on it.
    long localPort = 0;
    curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localPort);
    const bool connected = localPort > 0;
    double total = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &total);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const std::string text = why[0] ? why : curl_easy_strerror(rc);
    switch (rc) {
    case CURLE_OK:
        // An HTTP error status arrives here as well, since CURLOPT_FAILONERROR is not set: a 404
        // still proves that the server answered. Redirects are not followed, so a 302 is reported
        // as it is.
        r.reached = r.answered = true;
        r.trusted = r.tls;
        r.httpStatus = status;
        r.roundTripMs = total * 1000;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        r.error = "the host name does not resolve (" + text + ")";
        break;
    case CURLE_COULDNT_CONNECT:
        r.error = "the connection is refused or the host cannot be reached (" + text + ")";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        // The same code covers a timeout before and after connecting; the local port tells them
        // apart.
        r.reached = connected;
        r.error = (r.reached ? "connected, but no answer within the time (" : "no connection within the time (") + text + ")";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        // The certificate is examined during the handshake, so a connection existed by then.
        r.reached = true;
        r.tlsProblem = text;
        r.error = "the TLS certificate is not trusted";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        r.reached = true;
        r.tlsProblem = "the TLS handshake failed: " + text;
        r.error = "no TLS session";
        break;
    default:
        // Other failures, such as a connection closed without a reply, count as reached if a local
        // port was assigned.
        r.reached = connected;
        r.error = text;
    }
    curl_easy_cleanup(curl);
    return r;
}

}  // namespace console
