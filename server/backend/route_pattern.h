#pragma once
// A route's path pattern, matched without regular expressions (route matching runs on every
// request). A pattern is literal text with groups of two kinds, each of whose text becomes a match:
//   "(facebook|googleplay)"      one of the words;
//   "([A-Za-z0-9_.-]{1,64})"     a run of the listed characters and ranges, min to max long.
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace kravo::backend {

class RoutePattern {
public:
    // Throws std::invalid_argument for any other syntax.
    explicit RoutePattern(std::string_view pattern);

    // Whether the whole path matches; groups gets the path, then each group's text.
    bool Match(std::string_view path, std::vector<std::string>& groups) const;
    // The pattern is plain text (no groups): the path matches only when equal to Literal().
    bool IsLiteral() const { return mParts.size() == 1 && mParts[0].Kind == Part::Text; }
    const std::string& Literal() const { return mParts[0].Literal; }

private:
    struct Part {
        enum KindOf { Text, Words, Run } Kind = Text;
        std::string Literal;
        std::vector<std::string> Choices;
        std::bitset<256> Chars;
        std::size_t Min = 0, Max = 0;
    };
    bool MatchFrom(std::size_t part, std::string_view rest, std::vector<std::string>& groups) const;
    std::vector<Part> mParts;
};

}  // namespace kravo::backend
