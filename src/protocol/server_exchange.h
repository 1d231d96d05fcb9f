// The library's one channel to the trade server: one HTTP session for the life of the library, the
// server address chosen at log-in, one kept-alive connection, and one exchange operation.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "protocol/server_reply.h"

namespace orva {

class ServerExchange {
public:
    static constexpr std::size_t kAddressBytes = 200;      // 199 characters and the NUL
    static constexpr std::size_t kMaxBody = 1023;
    static constexpr std::size_t kMaxReply = 64u << 20;    // 64 MiB

    // Opens the HTTP session (user agent "rimo"). False when it cannot be opened: every exchange
    // then fails as with an unreachable server.
    bool OpenSession();
    void CloseSession();
    ~ServerExchange();

    // Stores the address and, when it parses, replaces the current connection.
    void ConnectServer(const char* address);
    // POSTs body (at most kMaxBody bytes). logReply: append the answer to Log\HttpTradeLog.txt.
    // repeat: Harmful for a request that must reach the server at most once (see plat::HttpRepeat).
    // replyTags: the tags of which a body must hold one to be a reply of the protocol, ended by a
    // null; by default "<RETCODE>" alone. A page of a status other than 2xx that holds none of them
    // is not the server's answer (a proxy's or web server's own page) and fails the exchange.
    ServerReply PostRequest(const char* body, bool logReply,
                            plat::HttpRepeat repeat = plat::HttpRepeat::Harmless,
                            const char* const* replyTags = nullptr);

    const char* Address() const { return address_; }

    // Ends the exchange under way, if any, and fails every later one until the next ConnectServer.
    // Called by log-out from the host's thread when a thread of the session would not stop.
    void Abort();

private:
    plat::HttpSession session_ = nullptr;
    plat::HttpConnection connection_ = nullptr;
    bool sessionClosedForGood_ = false;
    char address_[kAddressBytes] = {};
    // The address as parsed when it was stored: each exchange uses it rather than parsing again.
    bool addressParsed_ = false;
    plat::UrlParts parts_;
};

// Appends the header line, the status line (when one arrived) and the reply to
// Log\HttpTradeLog.txt under the current folder; nothing when the "Log" folder is missing.
void AppendHttpTradeLog(const std::string& reply, const std::string& statusLine = std::string());
// The header line that opens each HttpTradeLog entry: "\n<2012-04-18-9:5:7>\n".
std::string FormatHttpTradeLogHeader(const plat::LocalTime& time);

// The text of a reply body as the callers read it: every carriage return removed, every line ended
// by one line feed, nothing for an empty body.
std::string ReplyText(std::string body);

// The failure texts of a failed exchange.
extern const char kServerDisconnectedText[];    // "服务器已经断开，请重新连接!"
extern const char kInvalidAddressSuffix[];      // "不是有效的服务器地址!"
// A secure server whose certificate was refused, by the cause where the HTTP client names one.
extern const char kCertificateUntrustedText[];  // "服务器证书不受信任，请检查证书!"
extern const char kCertificateExpiredText[];    // "服务器证书已过期，请检查证书!"
extern const char kCertificateOtherNameText[];  // "服务器证书与服务器地址不符，请检查证书!"
extern const char kCertificateInvalidText[];    // "服务器证书无效，请检查证书!"

}  // namespace orva
