/*
 * Turns a route pattern into a list of parts when it is constructed, and later matches request
 * paths against that list. The constructor cuts the pattern into literal stretches, word choices
 * and character runs, and throws on other syntax, so a bad route shows up as it is registered.
 * Match walks the parts recursively through MatchFrom and goes back to another word or a shorter
 * run when a later part does not fit.
 */
#include "server/backend/route_pattern.h"

#include <stdexcept>

namespace kravo::backend {

namespace {
[[noreturn]] void Bad(std::string_view pattern, const char* why) {
    throw std::invalid_argument("route pattern '" + std::string(pattern) + "': " + why);
}
}  // namespace

RoutePattern::RoutePattern(std::string_view pattern) {
    std::size_t i = 0;
    // Gives the text part to append to, and starts a new one after a group, so neighbouring plain
    // characters share a single part. IsLiteral relies on that.
    auto text = [&]() -> Part& {
        if (mParts.empty() || mParts.back().Kind != Part::Text) mParts.push_back({});
        return mParts.back();
    };
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c != '(') {
            if (std::string_view("[]{}|)*+?.\\^$").find(c) != std::string_view::npos) Bad(pattern, "unsupported syntax");
            text().Literal += c;
            ++i;
            continue;
        }
        // The first ')' ends the group, so a character set cannot contain one.
        auto close = pattern.find(')', i);
        if (close == std::string_view::npos) Bad(pattern, "unclosed group");
        std::string_view body = pattern.substr(i + 1, close - i - 1);
        Part p;
        if (!body.empty() && body[0] == '[') {
            // ([chars]{min,max})
            auto end = body.find(']');
            if (end == std::string_view::npos || end + 1 >= body.size() || body[end + 1] != '{' || body.back() != '}')
                Bad(pattern, "a run needs [chars]{min,max}");
            std::string_view set = body.substr(1, end - 1);
            for (std::size_t k = 0; k < set.size(); ++k) {
                // A '-' makes a range only between two characters; at the end of a set it stands
                // for itself, as in [a-z.-].
                if (k + 2 < set.size() && set[k + 1] == '-') {
                    // Counted in an int: an unsigned char would wrap at 255, and a range ending
                    // there would never finish.
                    for (int ch = static_cast<unsigned char>(set[k]); ch <= static_cast<unsigned char>(set[k + 2]); ++ch)
                        p.Chars.set(static_cast<std::size_t>(ch));
                    k += 2;
                } else {
                    p.Chars.set(static_cast<unsigned char>(set[k]));
                }
            }
            // For [a-z]{1,32} the ']' is at 4 and the length is 11, so this takes 4 characters
            // from position 6: "1,32".
            std::string_view counts = body.substr(end + 2, body.size() - end - 3);
            auto comma = counts.find(',');
            if (comma == std::string_view::npos) Bad(pattern, "a run needs {min,max}");
            try {
                p.Min = std::stoul(std::string(counts.substr(0, comma)));
                p.Max = std::stoul(std::string(counts.substr(comma + 1)));
            } catch (const std::exception&) {
                Bad(pattern, "a run needs {min,max}");
            }
            if (p.Min > p.Max || p.Max == 0) Bad(pattern, "a run needs 0 <= min <= max, max > 0");
            p.Kind = Part::Run;
        } else {
            // (word|word|...)
            p.Kind = Part::Words;
            std::size_t start = 0;
            while (true) {
                auto bar = body.find('|', start);
                std::string_view word = body.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
                if (word.empty() || word.find_first_of("[](){}*+?.\\^$") != std::string_view::npos)
                    Bad(pattern, "a choice needs plain words");
                p.Choices.emplace_back(word);
                if (bar == std::string_view::npos) break;
                start = bar + 1;
            }
        }
        mParts.push_back(std::move(p));
        i = close + 1;
    }
    // An empty pattern still gets one empty text part, since Literal() reads the first part
    // without a test.
    if (mParts.empty()) mParts.push_back({});
}

bool RoutePattern::Match(std::string_view path, std::vector<std::string>& groups) const {
    groups.assign(1, std::string(path));
    if (MatchFrom(0, path, groups)) return true;
    groups.clear();
    return false;
}

// A group that is tried pushes its text and pops it again on failure, so groups is back as it was
// whenever this returns false.
bool RoutePattern::MatchFrom(std::size_t part, std::string_view rest, std::vector<std::string>& groups) const {
    if (part == mParts.size()) return rest.empty();
    const Part& p = mParts[part];
    switch (p.Kind) {
        case Part::Text:
            return rest.substr(0, p.Literal.size()) == p.Literal &&
                   MatchFrom(part + 1, rest.substr(p.Literal.size()), groups);
        case Part::Words:
            for (auto& w : p.Choices) {
                if (rest.substr(0, w.size()) != w) continue;
                groups.emplace_back(w);
                if (MatchFrom(part + 1, rest.substr(w.size()), groups)) return true;
                groups.pop_back();
            }
            return false;
        case Part::Run: {
            // n is the longest run that fits. The loop below tries n, then n - 1, down to Min, and
            // does not run at all when n is below Min.
            std::size_t n = 0;
            while (n < rest.size() && n < p.Max && p.Chars.test(static_cast<unsigned char>(rest[n]))) ++n;
            // Longest first, as a regular expression would take it.
            for (std::size_t len = n + 1; len-- > p.Min;) {
                groups.emplace_back(rest.substr(0, len));
                if (MatchFrom(part + 1, rest.substr(len), groups)) return true;
                groups.pop_back();
            }
            return false;
        }
    }
    return false;
}

}  // namespace kravo::backend
