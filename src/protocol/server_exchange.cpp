#include "protocol/server_exchange.h"

#include <cstdio>
#include <cstring>

namespace orva {

const char kServerDisconnectedText[] = "服务器已经断开，请重新连接!";
const char kInvalidAddressSuffix[] = "不是有效的服务器地址!";

namespace {

ServerReply Failure(const std::string& text, bool unsent)
{
    ServerReply reply;
    reply.completed = false;
    reply.failure = text;
    reply.unsent = unsent;
    return reply;
}

// Collects the lines of a reply body, each ended by one line feed.
void AppendLine(const char* line, std::size_t length, void* context)
{
    std::string* text = static_cast<std::string*>(context);
    text->append(line, length);
    text->push_back('\n');
}

}  // namespace

bool ServerExchange::OpenSession()
{
    if (session_ != nullptr) return true;
    if (sessionClosedForGood_) return false;
    session_ = plat::HttpOpenSession("rimo");
    return session_ != nullptr;
}

void ServerExchange::CloseSession()
{
    if (connection_ != nullptr) {
        plat::HttpCloseConnection(connection_);
        connection_ = nullptr;
    }
    if (session_ != nullptr) {
        plat::HttpCloseSession(session_);
        session_ = nullptr;
    }
}

ServerExchange::~ServerExchange()
{
    CloseSession();
}

void ServerExchange::Abort()
{
    // The connection remembers it: every later exchange on it fails, and ConnectServer makes anew.
    plat::HttpAbort(connection_);
}

void ServerExchange::ConnectServer(const char* address)
{
    // Only log-in connects, and only once no thread of an earlier session can be inside an
    // exchange of this object: a fresh connection makes an aborted exchange usable again.
    std::size_t n = address != nullptr ? std::strlen(address) : 0;
    if (n > kAddressBytes - 1) n = kAddressBytes - 1;
    if (n != 0) std::memcpy(address_, address, n);
    address_[n] = '\0';

    parts_ = plat::UrlParts();
    addressParsed_ = plat::HttpParseUrl(address_, &parts_);
    if (!addressParsed_) return;   // the next exchange reports it
    if (session_ == nullptr) return;

    plat::HttpConnection made = plat::HttpConnect(session_, parts_);
    if (made == nullptr) {
        // A session that cannot make a connection object is of no further use: it is closed and
        // never opened again, so every later exchange fails as with an unreachable server.
        CloseSession();
        sessionClosedForGood_ = true;
        return;
    }
    if (connection_ != nullptr) plat::HttpCloseConnection(connection_);
    connection_ = made;
}

ServerReply ServerExchange::PostRequest(const char* body, bool logReply, plat::HttpRepeat repeat)
{
    if (!addressParsed_) return Failure(std::string(address_) + kInvalidAddressSuffix, true);
    if (session_ == nullptr || connection_ == nullptr) return Failure(kServerDisconnectedText, true);

    // A body past the limit would not have fitted the request buffer; it is not sent at all rather
    // than sent cut short.
    std::size_t length = body != nullptr ? std::strlen(body) : 0;
    if (length > kMaxBody) return Failure(kServerDisconnectedText, true);

    // The lines are collected apart and handed on only when the whole body has arrived: a failed
    // exchange is not a reply, and part of a list must never pass for the whole of it.
    std::string text;
    plat::HttpOutcome outcome = plat::HttpPost(connection_, parts_, body != nullptr ? body : "", length,
                                               kMaxReply, AppendLine, &text, repeat);
    if (outcome == plat::HttpOutcome::NoRequest && logReply) {
        // Nothing went out, yet the attempt still counts as a log-in exchange: the log keeps its
        // header with no reply behind it, so that the file shows every log-in that was tried.
        AppendHttpTradeLog(std::string());
    }
    if (outcome != plat::HttpOutcome::Completed) {
        const bool unsent = outcome == plat::HttpOutcome::NoRequest || outcome == plat::HttpOutcome::NotSent;
        return Failure(kServerDisconnectedText, unsent);
    }

    ServerReply reply;
    reply.completed = true;
    reply.text = std::move(text);
    if (logReply) AppendHttpTradeLog(reply.text);
    return reply;
}

std::string FormatHttpTradeLogHeader(const plat::LocalTime& time)
{
    char header[64];
    std::snprintf(header, sizeof header, "\n<%02d-%02d-%02d-%d:%d:%d>\n", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return header;
}

void AppendHttpTradeLog(const std::string& reply)
{
    std::string header = FormatHttpTradeLogHeader(plat::GetLocalTime());

    char folder[1024];
    if (!plat::GetCurrentFolder(folder, sizeof folder)) return;
    std::string path = std::string(folder) + "\\Log\\HttpTradeLog.txt";

    // The "Log" folder is the user's choice to keep this log: it is never created here, and
    // without it opening the file fails and nothing is written.
    std::FILE* file = plat::OpenFile(path.c_str(), "at");
    if (file == nullptr) return;
    std::fputs(header.c_str(), file);
    std::fwrite(reply.data(), 1, reply.size(), file);
    std::fclose(file);
}

}  // namespace orva
