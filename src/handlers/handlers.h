// One handler per request kind (the rows of request_kinds.h). Each runs on the request worker with
// no arguments, reads its parameters from the RequestBlock, holds the ServerLock across its
// exchanges, posts its records, and returns the request's Outcome with the lock still held. The
// worker ends the request: no handler sets the IdleEvent.
#pragma once

#include "session/request_outcome.h"

namespace orva {

Outcome RunContractQuery();         // kind 3
Outcome RunOrderInsert();           // kind 5
Outcome RunOrderCancel();           // kind 6
Outcome RunAccountQuery();          // kind 7
Outcome RunPositionQuery();         // kind 8
Outcome RunTradeQuery();            // kind 9
Outcome RunOrderQuery();            // kind 10
Outcome RunPasswordChange();        // kind 11
Outcome RunSinglePositionQuery();   // kind 14
Outcome RunQuoteRequest();          // kind 15: no server work, the slot is only freed

// What the host is told when a submission or a password change may have reached the server but
// its outcome could not be learnt.
extern const char kOrderOutcomeUnknownText[];       // "委托结果未知，请先查询委托再决定是否重新下单。"
extern const char kPasswordOutcomeUnknownText[];    // "密码修改结果未知，请重新登录确认。"

// The refusal of a cancellation: the order's number from the host's record and the text.
Outcome RefuseCancel(const char* text, ServerLockGuard lock);

}  // namespace orva
