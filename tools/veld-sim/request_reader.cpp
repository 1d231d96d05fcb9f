/*
 * Picks single values out of a request body by plain text search, without building a tree or
 * keeping state between calls. Names and values are cut out raw and only then decoded, so an
 * escaped "<" is never taken for markup. An absent tag and an empty one both read as an empty
 * string; HasTag tells them apart.
 */
#include "request_reader.h"

#include <cstring>

namespace veldsim {

std::string RequestName(const std::string& body) {
    size_t at = 0;
    while ((at = body.find("<REQ", at)) != std::string::npos) {
        size_t end = body.find('>', at);
        if (end == std::string::npos) return {};
        // Safe to read, as a ">" was found beyond these four characters. The blank keeps longer
        // names such as "<REQUEST" from matching.
        char next = body[at + 4];
        if (next == ' ' || next == '\t' || next == '\r' || next == '\n') {
            std::string element = body.substr(at, end - at);
            size_t name = element.find("name");
            while (name != std::string::npos) {
                size_t p = name + 4;
                while (p < element.size() && (element[p] == ' ' || element[p] == '=')) ++p;
                if (p < element.size() && (element[p] == '"' || element[p] == '\'')) {
                    char quote = element[p];
                    size_t close = element.find(quote, p + 1);
                    if (close == std::string::npos) return {};
                    return DecodeEntities(element.substr(p + 1, close - p - 1));
                }
                // In names="a" name="b" the first hit is followed by "s", not a quote, so the
                // search goes on and finds b.
                name = element.find("name", name + 4);
            }
            return {};
        }
        at = end;
    }
    return {};
}

bool HasTag(const std::string& body, const std::string& tag) {
    return body.find("<" + tag + ">") != std::string::npos;
}

std::string RequestValue(const std::string& body, const std::string& tag) {
    std::string open = "<" + tag + ">";
    size_t at = body.find(open);
    if (at == std::string::npos) return {};
    size_t start = at + open.size();
    // The value ends at the next "<" of whatever tag, or with the body if there is none.
    size_t end = body.find('<', start);
    std::string value = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const char* blanks = " \t\r\n";
    size_t first = value.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = value.find_last_not_of(blanks);
    return DecodeEntities(value.substr(first, last - first + 1));
}

std::string DecodeEntities(const std::string& text) {
    static const struct {
        const char* entity;
        char ch;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    out.reserve(text.size());
    // One pass that never rereads its output: "&amp;lt;" becomes "&lt;", not "<". Other entities
    // are copied unchanged.
    for (size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                size_t len = std::strlen(e.entity);
                if (text.compare(i, len, e.entity) == 0) {
                    out.push_back(e.ch);
                    i += len;
                    done = true;
                    break;
                }
            }
        }
        if (!done) out.push_back(text[i++]);
    }
    return out;
}

// Quotes stay as they are, so the result suits text between tags, not a quoted attribute.
std::string EscapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

}  // namespace veldsim
