// Reading the ExchangeTable that the contract list fills (see SessionState): the customer id an
// order carries for its exchange.
#pragma once

namespace orva {

// The customer id to send with an order for the given exchange code: the customer id of the row
// whose code matches, without regard to letter case, or an empty text when no row does. Only row 0
// ever holds a customer id, so the codes of later rows give an empty text as well. The result points
// into the SessionState and stays valid until the next contract query.
const char* CustomerIdOf(const char* exchangeCode);

// Comparison that ignores the letter case of ASCII letters only, the bytes of two-byte characters
// compared exactly, as names are matched everywhere in the library. Used for exchange codes, contract codes and
// order numbers, which the server and the host may write in different case.
bool SameTextIgnoringCase(const char* a, const char* b);

}  // namespace orva
