// A scripted reply server for tests: an HTTP server on 127.0.0.1 that records every request's raw
// bytes and headers and answers each request name (the name attribute of its REQ element) from a
// queue of replies, with delays and dropped connections on demand.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orva::test {

struct ScriptedReply {
    std::string body;           // sent as is (GB2312 bytes)
    int status = 200;
    int delayMs = 0;            // wait before answering
    bool refuse = false;        // close the connection without answering anything
    bool dropMidBody = false;   // send the headers and half the body, then close
    int trickleMs = 0;          // send the headers, then the body one byte every trickleMs milliseconds
    bool closeAfter = false;    // answer in full, then close the connection, as a server does whose
                                // keep-alive time has run out while the client is idle
    bool refuseResend = true;   // a refusal on a kept-alive connection refuses the client's resend
                                // as well; false: the resend is answered like any other request
    // Answers that no sound server sends, written here rather than by the HTTP library:
    bool noLength = false;      // no Content-Length: the body ends when the connection closes
    bool noStatusLine = false;  // the body alone, no status line or head, then close
    std::size_t headerPad = 0;  // more header lines, of about this many bytes together
    std::size_t headerLine = 0; // one more header line of this many bytes
    std::string surplus;        // bytes after the body, past its Content-Length
};

struct RecordedRequest {
    std::string name;           // REQ name, empty when none was found
    std::string method, path, version;
    std::multimap<std::string, std::string> headers;   // header names in lower case
    std::string body;           // the exact bytes received
    int connection = 0;         // which accepted TCP connection carried it (1, 2, ...)
    std::string raw;            // every byte of the request as received: request line to body end
};

enum class Certificate;

class ScriptedServer {
public:
    ScriptedServer();           // listens on 127.0.0.1, any free port, TCP_NODELAY
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const;
    std::string Url() const;    // "http://127.0.0.1:PORT/trade", or "https://localhost:PORT/trade"

    // Speaks TLS with this certificate on every connection accepted from now on.
    void UseTls(Certificate certificate);
    // Closes a kept-alive connection once it has been idle this long (0: a minute), as servers do
    // with keep-alive time-outs; over TLS with a close alert first.
    void CloseIdleAfter(int ms);
    // Accepts connections and never reads or writes a byte on them until the server stops.
    void StaySilent(bool silent);

    // Replies are taken first-in first-out per request name; with the queue empty the default of
    // that name answers, else "<RETCODE>-1</RETCODE><MESSAGE>no scripted reply</MESSAGE>".
    //
    // A scope keeps the replies of one client apart: a request posted to Url() + "/" + scope takes
    // the replies queued for that scope first, then its default, and only then the shared ones (the
    // empty scope). Tests that share one server give each test a scope of its own, so that none
    // takes a reply meant for another, whatever order they run in.
    void Queue(const std::string& requestName, const ScriptedReply& reply, const std::string& scope = {});
    void SetDefault(const std::string& requestName, const ScriptedReply& reply, const std::string& scope = {});

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsNamed(const std::string& requestName) const;
    std::size_t ConnectionCount() const;
    void Clear();               // forgets queues, defaults and recordings

    // Called on the serving thread for every request, once it has been recorded and before it is
    // answered (the standalone server appends it to its record file there).
    using RequestSink = std::function<void(const RecordedRequest&)>;
    void OnRequest(RequestSink sink);

private:
    struct Impl;
    Impl* impl_;
};

// A reply of body, after delayMs, with every other field as a sound server sends it. Tests that
// only need the body and a delay bring it in with `using replies::Reply;`.
namespace replies {
inline ScriptedReply Reply(const std::string& body, int delayMs = 0)
{
    ScriptedReply reply;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}
}  // namespace replies

}  // namespace orva::test
