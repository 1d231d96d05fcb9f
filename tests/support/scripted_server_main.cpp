// orva-scripted-server: the scripted reply server as a program of its own, for the tests that run
// under wine and cannot start it in-process.
//
//   orva-scripted-server [--script FILE] [--record FILE] [--port-file FILE] [--tls CERTIFICATE]
//                        [--idle-close MS] [--silent]
//
// The script is a text file of reply entries. Each entry is a header line, then the body lines,
// then a line holding a single ".":
//
//   # a comment line (outside an entry)
//   reply NAME [for=SCOPE] [default] [status=N] [delay=MS] [trickle=MS] [refuse] [answer-resend]
//         [drop] [close] [crlf] [noeol] [nolength] [nostatus] [pad=N] [line=N] [surplus=TEXT] [nul]
//   <RETCODE>0</RETCODE>
//   .
//
// NAME is the request name of the REQ element that the entry answers. Entries of one name are used
// in the order written; one marked "default" answers whenever that name's queue is empty. An entry
// "for=SCOPE" answers only requests posted to the trade address followed by "/SCOPE", and these
// take their scope's entries before the shared ones: the wine tests post under their own names, so
// each test has its own replies and runs alone or in any order. A body
// line beginning with "." has one more "." written in front of it ("..x" stands for ".x"). Body
// lines end with a line feed, or with CR LF under "crlf"; "noeol" leaves the last line without an
// end. The bytes are taken as they stand in the file (GB2312 where the test needs it). "refuse"
// closes the connection without answering, "drop" sends the headers and half the body and closes,
// "trickle" sends the headers and then the body one byte every MS milliseconds, "close" answers in
// full and then closes the kept-alive connection, as a server whose keep-alive time has run out.
// A client that sends a refused request again at once on a new connection has that resend refused
// too, unless the entry says "answer-resend": then the resend is answered like any other request.
// Answers no sound server sends: "nolength" has no Content-Length and closes after the body,
// "nostatus" is the body alone without status line or head, "pad=N" adds header lines of about N
// bytes together, "line=N" one header line of N bytes, "surplus=TEXT" sends TEXT after the body,
// past its Content-Length, and "nul" turns every "~" of the body into a NUL byte.
//
// --tls serves https with a test certificate: trusted (signed by the test authority), self-signed,
// other-name (for other.invalid) or expired. --idle-close closes a kept-alive connection idle for
// MS milliseconds. --silent accepts connections and never says a word on them.
//
// The record file receives every request as it arrives, before it is answered:
//
//   request SEQ connection=C name=NAME bytes=N
//   <exactly N raw bytes: request line, headers and body>
//   <one line feed>
//
// The port file receives the port number and a line feed once the server listens; it is written
// to a temporary name and renamed, so a reader never sees it half written. The server runs until it
// receives SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "orva_version.h"
#include "scripted_server.h"
#include "test_certificates.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

bool LoadScript(const std::string& path, orva::test::ScriptedServer& server)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orva-scripted-server: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string word, name;
        words >> word >> name;
        if (word != "reply" || name.empty()) {
            std::fprintf(stderr, "orva-scripted-server: %s:%d: expected \"reply NAME ...\"\n",
                         path.c_str(), lineNo);
            return false;
        }
        orva::test::ScriptedReply reply;
        bool isDefault = false, crlf = false, noEol = false, nul = false;
        std::string scope;
        while (words >> word) {
            if (word == "default") isDefault = true;
            else if (word.rfind("for=", 0) == 0 && word.size() > 4) scope = word.substr(4);
            else if (word == "refuse") reply.refuse = true;
            else if (word == "drop") reply.dropMidBody = true;
            else if (word == "close") reply.closeAfter = true;
            else if (word == "answer-resend") reply.refuseResend = false;
            else if (word == "crlf") crlf = true;
            else if (word == "noeol") noEol = true;
            else if (word == "nolength") reply.noLength = true;
            else if (word == "nostatus") reply.noStatusLine = true;
            else if (word == "nul") nul = true;
            else if (word.rfind("pad=", 0) == 0) reply.headerPad = std::strtoul(word.c_str() + 4, nullptr, 10);
            else if (word.rfind("line=", 0) == 0) reply.headerLine = std::strtoul(word.c_str() + 5, nullptr, 10);
            else if (word.rfind("surplus=", 0) == 0) reply.surplus = word.substr(8);
            else if (word.rfind("status=", 0) == 0) reply.status = std::atoi(word.c_str() + 7);
            else if (word.rfind("delay=", 0) == 0) reply.delayMs = std::atoi(word.c_str() + 6);
            else if (word.rfind("trickle=", 0) == 0) reply.trickleMs = std::atoi(word.c_str() + 8);
            else {
                std::fprintf(stderr, "orva-scripted-server: %s:%d: unknown option %s\n",
                             path.c_str(), lineNo, word.c_str());
                return false;
            }
        }
        bool ended = false;
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == ".") {
                ended = true;
                break;
            }
            if (line.rfind("..", 0) == 0) line.erase(0, 1);
            reply.body += line;
            reply.body += crlf ? "\r\n" : "\n";
        }
        if (!ended) {
            std::fprintf(stderr, "orva-scripted-server: %s: entry for %s has no closing \".\"\n",
                         path.c_str(), name.c_str());
            return false;
        }
        if (noEol && !reply.body.empty()) {
            reply.body.pop_back();
            if (crlf && !reply.body.empty()) reply.body.pop_back();
        }
        if (nul)
            for (char& c : reply.body)
                if (c == '~') c = '\0';
        if (isDefault) server.SetDefault(name, reply, scope);
        else server.Queue(name, reply, scope);
    }
    return true;
}

const char kUsage[] =
    "usage: orva-scripted-server [--script FILE] [--record FILE] [--port-file FILE]\n"
    "                            [--tls CERTIFICATE] [--idle-close MS] [--silent]\n"
    "\n"
    "A reply server for tests: answers each request with the next scripted reply for its name.\n"
    "\n"
    "  --script FILE     the reply entries (see the top of scripted_server_main.cpp)\n"
    "  --record FILE     write every request, as it arrives, to FILE\n"
    "  --port-file FILE  write the port to FILE once the server listens\n"
    "  --tls CERTIFICATE serve https with a test certificate: trusted, self-signed,\n"
    "                    other-name or expired\n"
    "  --idle-close MS   close a kept-alive connection idle for MS milliseconds\n"
    "  --silent          accept connections and never answer\n"
    "  --help            this text\n"
    "  --version         the version and the commit of this build\n"
    "\n"
    "It runs until SIGTERM or SIGINT. Exit status: 0 stopped by a signal; 2 a usage error or a\n"
    "script, record or port file that cannot be used.\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "orva-scripted-server: %s\nTry 'orva-scripted-server --help' for more information.\n",
                 message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string script, record, portFile, tls, idleClose;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string* value = arg == "--script"      ? &script
                             : arg == "--record"    ? &record
                             : arg == "--port-file" ? &portFile
                             : arg == "--tls"       ? &tls
                             : arg == "--idle-close" ? &idleClose
                                                    : nullptr;
        if (value != nullptr) {
            if (i + 1 >= argc) return UsageError("option " + arg + " needs a value");
            *value = argv[++i];
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("orva-scripted-server %s\n", ORVA_VERSION_LINE);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            return UsageError("unexpected argument " + arg);
        }
    }

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    orva::test::Certificate certificate{};
    if (!tls.empty() && !orva::test::CertificateNamed(tls, &certificate))
        return UsageError("unknown certificate " + tls);
    orva::test::ScriptedServer server;
    if (!script.empty() && !LoadScript(script, server)) return 2;
    if (!tls.empty()) server.UseTls(certificate);
    if (!idleClose.empty()) server.CloseIdleAfter(std::atoi(idleClose.c_str()));
    server.StaySilent(silent);

    std::mutex recordMutex;
    int sequence = 0;
    if (!record.empty()) {
        std::FILE* f = std::fopen(record.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "orva-scripted-server: cannot write %s\n", record.c_str());
            return 2;
        }
        std::fclose(f);
        server.OnRequest([&](const orva::test::RecordedRequest& r) {
            std::lock_guard<std::mutex> lock(recordMutex);
            std::FILE* out = std::fopen(record.c_str(), "ab");
            if (!out) return;
            std::fprintf(out, "request %d connection=%d name=%s bytes=%zu\n", ++sequence, r.connection,
                         r.name.c_str(), r.raw.size());
            std::fwrite(r.raw.data(), 1, r.raw.size(), out);
            std::fputc('\n', out);
            std::fclose(out);
        });
    }

    if (!portFile.empty()) {
        std::string temp = portFile + ".tmp";
        std::FILE* f = std::fopen(temp.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "orva-scripted-server: cannot write %s\n", temp.c_str());
            return 2;
        }
        std::fprintf(f, "%d\n", server.Port());
        std::fclose(f);
        if (std::rename(temp.c_str(), portFile.c_str()) != 0) return 2;
    }

    while (!gStop) ::usleep(50 * 1000);
    return 0;
}
