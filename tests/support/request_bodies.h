// The golden request bodies of tests/data/requests: reads a request's wire bytes and fills its
// {NAME} places, escaping each value by the rule placeholders.txt gives for its name.
//
// Header only, with no link to the library, so that the simulator's tests can use it as well as the
// library's: the bodies they send are then the wire's, not whatever the library's formatter makes.
// A target that includes it links orva_request_bodies, which tells it where the folder is.
// Faults in the golden copy (a missing file, a name without a rule, a value for a place the body
// does not have) throw std::runtime_error, which a test reports as its failure.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ORVA_REQUEST_BODIES_DIR
#error "link orva_request_bodies: it names the folder of the golden request bodies"
#endif

namespace orva::test {

// Values by place name; a place without a value goes out empty, as the callers send the filters
// they do not use.
using BodyValues = std::map<std::string, std::string>;

namespace golden_detail {

inline std::string ReadFile(const std::string& name)
{
    const std::string path = std::string(ORVA_REQUEST_BODIES_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no golden file " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Escaping { Markup, Verbatim };

inline std::map<std::string, Escaping> ReadRules()
{
    std::map<std::string, Escaping> rules;
    std::istringstream lines(ReadFile("placeholders.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name, rule, extra;
        if (!(words >> name)) continue;
        if (!(words >> rule) || (words >> extra)) throw std::runtime_error("placeholders.txt: bad line: " + line);
        if (rule == "markup") rules[name] = Escaping::Markup;
        else if (rule == "verbatim") rules[name] = Escaping::Verbatim;
        else throw std::runtime_error("placeholders.txt: unknown rule " + rule + " for " + name);
    }
    return rules;
}

struct Store {
    std::mutex lock;
    std::map<std::string, Escaping> rules = ReadRules();
    std::map<std::string, std::string> templates;
};

inline Store& TheStore()
{
    static Store store;
    return store;
}

inline std::string Escape(const std::string& value, Escaping rule)
{
    if (rule == Escaping::Verbatim) return value;
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Calls place(name) at every {NAME} and text(bytes) for the bytes between them, in order.
template <typename Text, typename Place>
void Walk(const std::string& body, Text text, Place place)
{
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t open = body.find('{', at);
        if (open == std::string::npos) break;
        const std::size_t close = body.find('}', open);
        if (close == std::string::npos) throw std::runtime_error("golden body: '{' without '}'");
        text(body.substr(at, open - at));
        place(body.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    text(body.substr(at));
}

}  // namespace golden_detail

// The body of the request as the file holds it, places and all.
inline std::string GoldenTemplate(const std::string& request)
{
    golden_detail::Store& store = golden_detail::TheStore();
    std::lock_guard<std::mutex> held(store.lock);
    auto found = store.templates.find(request);
    if (found == store.templates.end())
        found = store.templates.emplace(request, golden_detail::ReadFile(request + ".xml")).first;
    return found->second;
}

// The names of the request's places, in the order they stand in its body.
inline std::vector<std::string> GoldenPlaces(const std::string& request)
{
    std::vector<std::string> names;
    golden_detail::Walk(GoldenTemplate(request), [](const std::string&) {},
                        [&](const std::string& name) { names.push_back(name); });
    return names;
}

// The body of the request with the values in their places, escaped as the wire has them.
inline std::string GoldenBody(const std::string& request, const BodyValues& values)
{
    const std::string body = GoldenTemplate(request);
    const std::map<std::string, golden_detail::Escaping>& rules = golden_detail::TheStore().rules;
    std::set<std::string> places;
    std::string out;
    golden_detail::Walk(
        body, [&](const std::string& text) { out += text; },
        [&](const std::string& name) {
            auto rule = rules.find(name);
            if (rule == rules.end()) throw std::runtime_error(request + ": no escaping rule for {" + name + "}");
            places.insert(name);
            auto value = values.find(name);
            if (value != values.end()) out += golden_detail::Escape(value->second, rule->second);
        });
    for (const auto& value : values)
        if (places.count(value.first) == 0)
            throw std::runtime_error(request + ": a value for {" + value.first + "}, a place its body does not have");
    return out;
}

}  // namespace orva::test
