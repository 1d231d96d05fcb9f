// The HTTP client of the platform layer, answered from a script (see fake_exchange.h). Every
// function of src/platform/posix/http.cpp has its stand-in here; the address is parsed as plainly
// as the library needs, since the fuzz targets always connect to the same one.
#include "fake_exchange.h"

#include <cstring>

#include "fuzz_support.h"

namespace fuzz {
namespace {

struct Script {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
    void (*whenUsedUp)() = nullptr;
    std::vector<std::string> sent;
};

Script& TheScript()
{
    static Script script;
    return script;
}

}  // namespace

std::vector<FakeReply> SplitReplies(const char* data, std::size_t size)
{
    std::vector<FakeReply> replies;
    std::size_t start = 0;
    while (start < size) {
        const void* nul = std::memchr(data + start, '\0', size - start);
        const std::size_t end = nul ? static_cast<const char*>(nul) - data : size;
        FakeReply reply;
        reply.body.assign(data + start, end - start);
        if (!reply.body.empty() && reply.body[0] >= '\x01' && reply.body[0] <= '\x03') {
            const char mark = reply.body[0];
            reply.outcome = mark == '\x01' ? plat::HttpOutcome::Failed
                            : mark == '\x02' ? plat::HttpOutcome::TooLong
                                             : plat::HttpOutcome::NoRequest;
            reply.body.erase(0, 1);
        }
        replies.push_back(std::move(reply));
        start = end + 1;
    }
    return replies;
}

void SetReplies(std::vector<FakeReply> replies, void (*whenUsedUp)())
{
    Script& script = TheScript();
    script.replies = std::move(replies);
    script.next = 0;
    script.whenUsedUp = whenUsedUp;
    script.sent.clear();
}

const std::vector<std::string>& SentRequests()
{
    return TheScript().sent;
}

}  // namespace fuzz

namespace plat {

struct HttpSessionObject {};
struct HttpConnectionObject {
    bool aborted = false;
};

HttpSession HttpOpenSession(const char*)
{
    return new HttpSessionObject;
}

void HttpCloseSession(HttpSession session)
{
    delete session;
}

bool HttpParseUrl(const char* address, UrlParts* parts)
{
    if (address == nullptr || std::strncmp(address, "http://", 7) != 0) return false;
    parts->secure = false;
    parts->host = "fuzz.invalid";
    parts->port = 80;
    parts->path = "/trade";
    return true;
}

HttpConnection HttpConnect(HttpSession session, const UrlParts&)
{
    return session != nullptr ? new HttpConnectionObject : nullptr;
}

// The fake answers at once, so there is never an exchange under way to cut short; only the later
// ones fail, as on the real client.
void HttpAbort(HttpConnection connection)
{
    if (connection != nullptr) connection->aborted = true;
}

void HttpCloseConnection(HttpConnection connection)
{
    delete connection;
}

HttpOutcome HttpPost(HttpConnection connection, const UrlParts&, const char* body, std::size_t length,
                     std::size_t, HttpAnswer* answer, HttpRepeat)
{
    if (connection == nullptr || connection->aborted) return HttpOutcome::Failed;
    fuzz::Script& script = fuzz::TheScript();
    // The exchange never sends a body that the Windows client's request buffer would not hold.
    FUZZ_CHECK(length <= 1023 && std::strlen(body) == length);
    script.sent.emplace_back(body, length);
    if (script.next >= script.replies.size()) {
        if (script.next++ == script.replies.size() && script.whenUsedUp) script.whenUsedUp();
        return HttpOutcome::Failed;
    }
    const fuzz::FakeReply& reply = script.replies[script.next++];
    if (reply.outcome == HttpOutcome::NoRequest) return reply.outcome;
    answer->status = 200;
    answer->statusLine = "HTTP/1.1 200 OK";
    answer->body = reply.body;
    return reply.outcome;
}

}  // namespace plat
