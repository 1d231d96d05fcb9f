// A plain HTTP POST from a test, for what the test tells a server itself (the simulator's control
// path), apart from the library's own requests.
#pragma once

#include <string>

namespace host {

// Posts body to url and returns the status (0 when no answer came), with the answer's body in
// *answer when given.
int PostText(const std::string& url, const std::string& body, std::string* answer = nullptr);

}  // namespace host
