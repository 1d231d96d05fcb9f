// The trade server's replies as tests and benches build them: a record of tagged fields, the list
// reply that holds records, and a refusal. Plain text only, for the native and the Windows build.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace orva::test {

using Fields = std::initializer_list<std::pair<const char*, std::string>>;

// "<REC><TAG>value</TAG>...</REC>" with a line end, as the server lists records.
std::string Rec(Fields fields);
// A successful reply holding the records.
std::string ListReply(const std::string& records);
// A refusal, with or without a MESSAGE.
std::string Refusal(int code, const char* message);

}  // namespace orva::test
