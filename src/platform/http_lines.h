// Splitting a reply body into lines, shared by both HTTP backends.
//
// Bytes arrive in pieces of any size. Every carriage return is dropped wherever it stands (a line
// split by one is joined again), every line feed ends a line, and the bytes after the last line
// feed, if any, still make a last line. The sink receives each line without its line end.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace plat {

class HttpLineSplitter {
public:
    HttpLineSplitter(HttpLineSink sink, void* context) : sink_(sink), context_(context) {}

    void Feed(const char* data, std::size_t size)
    {
        // A reply arrives in pieces of many lines: each line is found with memchr, and a line that
        // lies whole in the piece, holding no carriage return, goes to the sink without a copy.
        const char* end = data + size;
        while (data < end) {
            const char* feed = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
            const char* stop = feed != nullptr ? feed : end;
            const std::size_t length = static_cast<std::size_t>(stop - data);
            const bool bare = std::memchr(data, '\r', length) == nullptr;
            if (feed != nullptr && line_.empty() && bare) {
                if (sink_ != nullptr) sink_(data, length, context_);
            } else {
                if (bare) {
                    line_.append(data, length);
                } else {
                    for (const char* p = data; p < stop; ++p)
                        if (*p != '\r') line_ += *p;
                }
                if (feed != nullptr) Emit();
            }
            data = feed != nullptr ? feed + 1 : end;
        }
    }

    // Hands over the last line when the body did not end with a line feed.
    void Finish()
    {
        if (!line_.empty()) Emit();
    }

private:
    void Emit()
    {
        if (sink_ != nullptr) sink_(line_.data(), line_.size(), context_);
        line_.clear();
    }

    HttpLineSink sink_;
    void* context_;
    std::string line_;
};

}  // namespace plat
