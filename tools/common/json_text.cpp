/*
 * Builds JSON text by joining strings. JsonObject and JsonArray keep just the text between their
 * brackets: the typed setters turn a value into JSON and pass it to Raw, which sets the commas,
 * and Str puts the brackets around the result. A nested object or array is copied in as text when
 * it is added, so it has to be complete by then.
 */
#include "json_text.h"

#include "utf8_text.h"

#include <cmath>
#include <cstdio>

namespace orvatool {

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A bad byte costs one step, not the length its lead byte promised: C3 41 gives U+FFFD and
        // then a plain A.
        const std::size_t len = Utf8SequenceAt(text, i);
        if (len > 0) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value, const char* format)
{
    if (!std::isfinite(value)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json)
{
    // An empty body means this is the first field, the one that takes no comma before it.
    if (!body_.empty()) body_ += ',';
    body_ += JsonString(key);
    body_ += ':';
    body_ += json;
    return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& utf8) { return Raw(key, JsonString(utf8)); }
JsonObject& JsonObject::Int(const char* key, long long value) { return Raw(key, std::to_string(value)); }
JsonObject& JsonObject::Real(const char* key, double value, const char* format)
{
    return Raw(key, JsonNumber(value, format));
}
JsonObject& JsonObject::Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
JsonObject& JsonObject::Null(const char* key) { return Raw(key, "null"); }
JsonObject& JsonObject::Object(const char* key, const JsonObject& value) { return Raw(key, value.Str()); }
JsonObject& JsonObject::Array(const char* key, const JsonArray& value) { return Raw(key, value.Str()); }

JsonObject& JsonObject::Append(const JsonObject& other)
{
    // Without this return an empty object would leave a comma with no field after it.
    if (other.body_.empty()) return *this;
    if (!body_.empty()) body_ += ',';
    body_ += other.body_;
    return *this;
}

JsonArray& JsonArray::Raw(const std::string& json)
{
    if (!body_.empty()) body_ += ',';
    body_ += json;
    return *this;
}

}  // namespace orvatool
