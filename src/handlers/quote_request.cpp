// The quote request asks nothing of the trade server: the request ends as soon as it is taken up,
// with the slot freed and nothing posted.
#include "handlers/handlers.h"

namespace orva {

Outcome RunQuoteRequest(const ServerCall&) { return Outcome(); }

}  // namespace orva
