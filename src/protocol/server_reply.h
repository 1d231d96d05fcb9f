// The outcome of one exchange with the trade server.
#pragma once

#include <string>

namespace orva {

// A completed exchange (a status line and the whole body arrived, and either the status was 2xx or
// the body is a reply of the protocol) carries the body as text: every carriage return removed,
// every line ended by one line feed, empty for an empty body. A failed exchange (an address that
// does not parse, no connection, a refused or dropped connection, a certificate refused, a send or
// read error part-way, an over-long body, head or reply, a reply holding a NUL byte, no status line,
// a page of another status that is no reply of the protocol, such as a proxy's error page) is not a
// reply: it carries no text, only the failure text that the callers show the user. A partial body
// is never handed on.
struct ServerReply {
    bool completed = false;
    std::string text;       // the reply, when completed
    std::string failure;    // why the exchange failed, when not completed
    // A failure before any of the request went out (an address that does not parse, no connection
    // object, a connection that could not be made, a certificate refused, a body too long to send),
    // or a page of status 3xx or 4xx that is no reply of the protocol (a redirection, or a proxy
    // or web server that refused the request itself: either answers without passing the request
    // on): the server cannot have acted on the request. Any other failure, a 5xx page included
    // (a gateway's time-out comes after the trade server may have acted), may have come after the
    // server received it and acted on it, which matters to a request that changes something there.
    bool unsent = false;
    // The HTTP status of the answer, completed or not; 0 when no status line arrived.
    int status = 0;

    const char* c_str() const { return text.c_str(); }
};

}  // namespace orva
