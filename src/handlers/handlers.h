// One handler per request kind (the rows of request_kinds.h). Each runs on the request worker with
// the ServerCall that the worker made for the request, reads its parameters from the RequestBlock
// (and never writes them: what the host wrote stays as written), holds the ServerLock across its
// exchanges, posts its records, and returns the request's Outcome with the lock still held. The
// worker ends the request: no handler sets the IdleEvent.
#pragma once

#include "protocol/request_catalogue.h"
#include "session/request_outcome.h"

namespace orva {

Outcome RunContractQuery(const ServerCall& call);        // kind 3
Outcome RunOrderInsert(const ServerCall& call);          // kind 5
Outcome RunOrderCancel(const ServerCall& call);          // kind 6
Outcome RunAccountQuery(const ServerCall& call);         // kind 7
Outcome RunPositionQuery(const ServerCall& call);        // kind 8
Outcome RunTradeQuery(const ServerCall& call);           // kind 9
Outcome RunOrderQuery(const ServerCall& call);           // kind 10
Outcome RunPasswordChange(const ServerCall& call);       // kind 11
Outcome RunSinglePositionQuery(const ServerCall& call);  // kind 14
Outcome RunQuoteRequest(const ServerCall& call);         // kind 15: no server work, the slot is only freed

// What the host is told when a submission or a password change may have reached the server but
// its outcome could not be learnt.
extern const char kOrderOutcomeUnknownText[];       // "委托结果未知，请先查询委托再决定是否重新下单。"
extern const char kPasswordOutcomeUnknownText[];    // "密码修改结果未知，请重新登录确认。"

// The refusal of a cancellation: the order's number from the host's record and the text.
Outcome RefuseCancel(const char* text, ServerLockGuard lock);

}  // namespace orva
