#include "protocol/server_exchange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orva {

const char kServerDisconnectedText[] = "服务器已经断开，请重新连接!";
const char kInvalidAddressSuffix[] = "不是有效的服务器地址!";
const char kCertificateUntrustedText[] = "服务器证书不受信任，请检查证书!";
const char kCertificateExpiredText[] = "服务器证书已过期，请检查证书!";
const char kCertificateOtherNameText[] = "服务器证书与服务器地址不符，请检查证书!";
const char kCertificateInvalidText[] = "服务器证书无效，请检查证书!";

namespace {

ServerReply Failure(const std::string& text, bool unsent)
{
    ServerReply reply;
    reply.completed = false;
    reply.failure = text;
    reply.unsent = unsent;
    return reply;
}

const char* CertificateText(plat::CertificateFault fault)
{
    switch (fault) {
    case plat::CertificateFault::Untrusted: return kCertificateUntrustedText;
    case plat::CertificateFault::Expired: return kCertificateExpiredText;
    case plat::CertificateFault::OtherName: return kCertificateOtherNameText;
    default: return kCertificateInvalidText;
    }
}

const char* const kRetcodeOnly[] = {"<RETCODE>", nullptr};

bool HoldsAnyTag(const std::string& text, const char* const* tags)
{
    for (; *tags != nullptr; ++tags)
        if (text.find(*tags) != std::string::npos) return true;
    return false;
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

ServerReply ServerExchange::PostRequest(const char* body, bool logReply, plat::HttpRepeat repeat,
                                        const char* const* replyTags)
{
    if (!addressParsed_) return Failure(std::string(address_) + kInvalidAddressSuffix, true);
    if (session_ == nullptr || connection_ == nullptr) return Failure(kServerDisconnectedText, true);

    // A body past the limit would not have fitted the request buffer; it is not sent at all rather
    // than sent cut short.
    std::size_t length = body != nullptr ? std::strlen(body) : 0;
    if (length > kMaxBody) return Failure(kServerDisconnectedText, true);

    // The answer is taken apart only once it has arrived whole: a failed exchange is not a reply,
    // and part of a list must never pass for the whole of it.
    plat::HttpAnswer answer;
    plat::HttpOutcome outcome = plat::HttpPost(connection_, parts_, body != nullptr ? body : "", length,
                                               kMaxReply, &answer, repeat);
    if (outcome == plat::HttpOutcome::NoRequest && logReply) {
        // Nothing went out, yet the attempt still counts as a log-in exchange: the log keeps its
        // header with no reply behind it, so that the file shows every log-in that was tried.
        AppendHttpTradeLog(std::string());
    }
    if (outcome == plat::HttpOutcome::Untrusted) return Failure(CertificateText(answer.certificate), true);
    if (outcome != plat::HttpOutcome::Completed) {
        const bool unsent = outcome == plat::HttpOutcome::NoRequest || outcome == plat::HttpOutcome::NotSent;
        return Failure(kServerDisconnectedText, unsent);
    }

    const int status = answer.status;
    // A NUL byte ends a text for every reader of a reply, so whatever stood after it would be lost
    // without a word (the rest of a list): a reply holding one is no reply.
    const bool holdsNul = std::memchr(answer.body.data(), '\0', answer.body.size()) != nullptr;
    std::string text = ReplyText(std::move(answer.body));
    if (logReply) AppendHttpTradeLog(text, answer.statusLine);

    ServerReply failed;
    if (holdsNul) {
        failed = Failure(kServerDisconnectedText, false);
    } else if ((status < 200 || status > 299) &&
               !HoldsAnyTag(text, replyTags != nullptr ? replyTags : kRetcodeOnly)) {
        // Not the trade server's answer but a page of something in front of it. A redirection or a
        // refusal (3xx, 4xx) passed nothing on; behind a gateway's error (5xx) the server may have
        // acted.
        failed = Failure(kServerDisconnectedText, status >= 300 && status <= 499);
    } else {
        ServerReply reply;
        reply.completed = true;
        reply.status = status;
        reply.text = std::move(text);
        return reply;
    }
    failed.status = status;
    return failed;
}

std::string ReplyText(std::string body)
{
    // Usually there is no carriage return, or one before each line feed: the bytes move once.
    if (std::memchr(body.data(), '\r', body.size()) != nullptr)
        body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
    if (!body.empty() && body.back() != '\n') body.push_back('\n');
    return body;
}

std::string FormatHttpTradeLogHeader(const plat::LocalTime& time)
{
    char header[64];
    std::snprintf(header, sizeof header, "\n<%02d-%02d-%02d-%d:%d:%d>\n", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return header;
}

void AppendHttpTradeLog(const std::string& reply, const std::string& statusLine)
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
    if (!statusLine.empty()) {
        std::fwrite(statusLine.data(), 1, statusLine.size(), file);
        std::fputc('\n', file);
    }
    std::fwrite(reply.data(), 1, reply.size(), file);
    std::fclose(file);
}

}  // namespace orva
