// Reading a request body the way the trade server's clients write it: the request name is the
// name attribute of the REQ element, and every value is the text after its opening tag up to the
// next '<'. The bodies carry '&', '<' and '>' as entities, which are decoded here.
#pragma once

#include <string>

namespace veldsim {

// The name attribute of the first REQ element, or empty when there is none.
std::string RequestName(const std::string& body);

// The value after "<TAG>", white space trimmed at both ends and the three entities decoded; empty
// when the tag is missing. Values such as CLOSEMODE and TIMEFLAG arrive wrapped in line ends.
std::string RequestValue(const std::string& body, const std::string& tag);

bool HasTag(const std::string& body, const std::string& tag);

// Decodes &amp; &lt; &gt; and leaves every other '&' as it stands.
std::string DecodeEntities(const std::string& text);

// Escapes '&', '<' and '>' for a reply value.
std::string EscapeText(const std::string& text);

}  // namespace veldsim
