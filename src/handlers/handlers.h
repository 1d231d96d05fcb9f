// One handler per request kind. Each runs on the request worker with no arguments, reads its
// parameters from the RequestBlock, holds the ServerLock across its exchanges, frees the slot once
// (before its last notice) and returns.
#pragma once

namespace orva {

void RunContractQuery();        // kind 3
void RunOrderInsert();          // kind 5
void RunOrderCancel();          // kind 6
void RunAccountQuery();         // kind 7
void RunPositionQuery();        // kind 8
void RunTradeQuery();           // kind 9
void RunOrderQuery();           // kind 10
void RunPasswordChange();       // kind 11
void RunSinglePositionQuery();  // kind 14

}  // namespace orva
