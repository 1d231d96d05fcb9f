// Splitting a reply body into lines, shared by both HTTP backends.
//
// Bytes arrive in pieces of any size. Every carriage return is dropped wherever it stands (a line
// split by one is joined again), every line feed ends a line, and the bytes after the last line
// feed, if any, still make a last line. The sink receives each line without its line end.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace plat {

class HttpLineSplitter {
public:
    HttpLineSplitter(HttpLineSink sink, void* context) : sink_(sink), context_(context) {}

    void Feed(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            char c = data[i];
            if (c == '\r') continue;
            if (c == '\n') {
                Emit();
                continue;
            }
            line_ += c;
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
