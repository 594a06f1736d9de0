// Route patterns: the subset of syntax the routes use, matched as a regular expression would.
#include <gtest/gtest.h>

#include "server/backend/route_pattern.h"

namespace kravo::backend {
namespace {

// Each row pairs a pattern with a path and the groups a match must yield: first the whole path,
// then the captured parts. In the last row the run could take all of "b-c-x", but it has to hand
// "-x" back to the literal that follows, which leaves "b-c".
TEST(RoutePattern, MatchesAsTheRoutesNeed) {
    struct Case {
        const char* Pattern;
        std::string Path;
        std::vector<std::string> Groups;  // empty: no match
    };
    const std::vector<Case> cases = {
        {"/v1/health", "/v1/health", {"/v1/health"}},
        {"/v1/health", "/v1/health/", {}},
        {"/v1/health", "/v1/healt", {}},
        {"/v1/gamer/fs/([A-Za-z0-9_.-]{1,64})", "/v1/gamer/fs/Skins.v-2_x", {"/v1/gamer/fs/Skins.v-2_x", "Skins.v-2_x"}},
        {"/v1/gamer/fs/([A-Za-z0-9_.-]{1,64})", "/v1/gamer/fs/", {}},
        {"/v1/gamer/fs/([A-Za-z0-9_.-]{1,64})", "/v1/gamer/fs/a/b", {}},
        {"/v1/gamer/fs/([A-Za-z0-9_.-]{1,64})", "/v1/gamer/fs/" + std::string(65, 'a'), {}},
        {"/v1/gamer/events/([a-z]{1,32})", "/v1/gamer/events/Private", {}},
        {"/v1/idp/(facebook|googleplay)/signin", "/v1/idp/googleplay/signin", {"/v1/idp/googleplay/signin", "googleplay"}},
        {"/v1/idp/(facebook|googleplay)/signin", "/v1/idp/other/signin", {}},
        // A run gives back what the rest of the pattern needs.
        {"/a/([a-z-]{1,10})-x", "/a/b-c-x", {"/a/b-c-x", "b-c"}},
    };
    for (const auto& c : cases) {
        const std::string& path = c.Path;
        SCOPED_TRACE(std::string(c.Pattern) + " on " + path);
        std::vector<std::string> groups;
        EXPECT_EQ(RoutePattern(c.Pattern).Match(path, groups), !c.Groups.empty());
        // On a mismatch the expected list is empty, so this also checks that a failed match leaves
        // no partial groups behind.
        EXPECT_EQ(groups, c.Groups);
    }
}

// The constructor itself has to throw, so a route with unsupported syntax fails at set-up and not
// on its first request. The list covers free repetition, an empty alternative, reversed bounds and
// an unclosed group.
TEST(RoutePattern, OtherSyntaxIsRefusedWhenTheRouteIsMade) {
    for (const char* bad : {"/v1/(.*)", "/v1/([a-z]+)", "/v1/x?", "/v1/(a|)", "/v1/([a-z]{2,1})", "/v1/(a"})
        EXPECT_THROW(RoutePattern{bad}, std::invalid_argument) << bad;
}

}  // namespace
}  // namespace kravo::backend
