// JSON text as the tools print it: one object per line, fields in the order they are given.
#pragma once

#include <string>

namespace orvatool {

// A JSON string literal of UTF-8 text. A byte that breaks UTF-8 becomes U+FFFD, so that every
// line stays JSON that a reader can parse whatever bytes a server or a file held.
std::string JsonString(const std::string& utf8);

// A JSON number in the printf form given, or null when the value is not finite (JSON has no
// infinity and no NaN).
std::string JsonNumber(double value, const char* format = "%.10g");

class JsonArray;

class JsonObject {
public:
    JsonObject& Text(const char* key, const std::string& utf8);
    JsonObject& Int(const char* key, long long value);
    JsonObject& Real(const char* key, double value, const char* format = "%.10g");
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Null(const char* key);
    JsonObject& Object(const char* key, const JsonObject& value);
    JsonObject& Array(const char* key, const JsonArray& value);
    // A value that is already JSON text.
    JsonObject& Raw(const char* key, const std::string& json);
    // The fields of another object, after this one's.
    JsonObject& Append(const JsonObject& other);

    bool Empty() const { return body_.empty(); }
    std::string Str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

class JsonArray {
public:
    JsonArray& Text(const std::string& utf8) { return Raw(JsonString(utf8)); }
    JsonArray& Int(long long value) { return Raw(std::to_string(value)); }
    JsonArray& Object(const JsonObject& value) { return Raw(value.Str()); }
    JsonArray& Raw(const std::string& json);

    bool Empty() const { return body_.empty(); }
    std::string Str() const { return "[" + body_ + "]"; }

private:
    std::string body_;
};

}  // namespace orvatool
