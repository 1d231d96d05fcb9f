/*
 * Joins its arguments into the reply markup by plain concatenation, with no escaping, so a value
 * or message that holds markup characters goes into the reply exactly as given.
 */
#include "server_replies.h"

namespace orva::test {

std::string Rec(Fields fields)
{
    std::string text = "<REC>";
    for (const auto& field : fields) {
        std::string tag = field.first;
        text += "<" + tag + ">" + field.second + "</" + tag + ">";
    }
    return text + "</REC>\n";
}

std::string ListReply(const std::string& records)
{
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<KORA_MOBILE>\n<REP>\n<RETCODE>0</RETCODE>\n" +
           records + "</REP>\n</KORA_MOBILE>\n";
}

std::string Refusal(int code, const char* message)
{
    std::string text = "<KORA_MOBILE><REP><RETCODE>" + std::to_string(code) + "</RETCODE>";
    // A null message leaves the element out; an empty one still writes an empty MESSAGE pair.
    if (message != nullptr) text += std::string("<MESSAGE>") + message + "</MESSAGE>";
    return text + "</REP></KORA_MOBILE>\n";
}

}  // namespace orva::test
