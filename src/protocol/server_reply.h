// The outcome of one exchange with the trade server.
#pragma once

#include <string>

namespace orva {

// A completed exchange (a status line and the whole body arrived, whatever the HTTP status) carries
// the body as text: every carriage return removed, every line ended by one line feed, empty for an
// empty body. A failed exchange (an address that does not parse, no connection, a refused or dropped
// connection, a send or read error part-way, an over-long body or reply) is not a reply: it carries
// no text, only the failure text that the callers show the user. A partial body is never handed on.
struct ServerReply {
    bool completed = false;
    std::string text;       // the reply, when completed
    std::string failure;    // why the exchange failed, when not completed
    // A failure before any of the request went out (an address that does not parse, no connection
    // object, a connection that could not be made, a body too long to send): the server cannot
    // have seen the request. Any other failure may have come after the server received it and
    // acted on it, which matters to a request that changes something there.
    bool unsent = false;

    const char* c_str() const { return text.c_str(); }
};

}  // namespace orva
