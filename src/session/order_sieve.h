// Finding a submitted order in the day's order list without reading every order.
//
// A day's list holds thousands of orders, almost none of them at the submission's price, and
// reading each order's fields costs more than the list's transfer. So the list is first swept for
// the two tags that settle most orders, "<REC>" and "<PRI>", and only the orders that may have the
// price are read as orders. A record's price is the first "<PRI>" behind its "<REC>", as the record
// walk reads every field (a record without one takes a later record's); the "<REC>" found here are
// the walk's records, since the walk, too, takes every one of them for the start of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orva {

// Prices are compared in thousandths, each rounded down after adding a tenth so that a price the
// server writes back as 12.34 meets the 12.34 that was sent. The range of 64 bits keeps every price
// that can be sent distinct; a value beyond it (or not a number) matches nothing that can be sent.
std::int64_t PriceInThousandths(double price);

// Where the "<REC>" of every record of the reply stands whose price, read as an order's price is
// read (ParseOrderMatchFields), may be thousandths, in list order; the records left out cannot have
// it. reply is a completed reply's text, which holds no NUL.
std::vector<std::size_t> RecordsThatMayHavePrice(const std::string& reply, std::int64_t thousandths);

}  // namespace orva
