// The facade's own rules.
#include <gtest/gtest.h>

#include "backend/back_end.h"
#include "backend/social.h"
#include "server_fixture.h"

namespace kravo::testing {
namespace {

// Reaches the protected catalogue directly, so the lookup rules can be tested without a server to
// load items from.
class Catalogued : public BackEnd {
public:
    void Add(std::string id, std::uint32_t price) { mStoreItems.emplace_back(std::move(id), price); }
};

TEST(BackEndFacade, FirstCreatedIsTheInstanceAndItemsMatchTheFirstEntry) {
    auto folder = FreshFolder("facade");
    {
        // The inner block ends the context before its folder is removed below.
        ClientContext ctx(std::make_shared<ManualClock>(), folder);
        ContextScope scope(ctx);
        auto* first = ctx.GetScene().Spawn<Catalogued>();
        auto* second = ctx.GetScene().Spawn<Catalogued>();
        EXPECT_EQ(BackEnd::Get(), first);
        EXPECT_FALSE(first->GetItem("a").has_value());  // empty catalogue
        first->Add("a", 10);
        first->Add("b", 20);
        first->Add("a", 30);
        // Of the two entries with this id, priced 10 and 30, the one added first decides; an
        // appended copy of the catalogue cannot change a price.
        EXPECT_EQ(first->GetItem("a")->Price, 10u);
        EXPECT_FALSE(first->GetItem("A").has_value());  // exact comparison
        first->OnLogin();                                // no subscriber: nothing happens
        ctx.GetScene().Destroy(first);
        ctx.Step();
        EXPECT_EQ(BackEnd::Get(), nullptr);  // the later one did not take over
        (void)second;
    }
    std::filesystem::remove_all(folder);
}

TEST(BackEndFacade, FeaturedChannelPanelShowsAndOpensTheBackendsChannel) {
    auto folder = FreshFolder("channel");
    {
        ClientContext ctx(std::make_shared<ManualClock>(), folder);
        ContextScope scope(ctx);
        auto* backend = ctx.GetScene().Spawn<Catalogued>();
        auto* panel = ctx.GetScene().Spawn<Youtuber>();
        std::string opened;
        // Stands in for the device's way of opening links, so the test records the address and
        // starts no browser. Returning true reports the link as opened.
        ctx.GetDevice().Opener = [&](const std::string& url) {
            opened = url;
            return true;
        };
        ctx.Step();
        backend->YoutuberName = "Kravo TV";
        backend->YoutuberChannel = "https://example.org/kravo";
        // The notification carries no values: the panel takes them from the backend's fields, so
        // both must be set before this call.
        backend->OnYoutuberReceived();
        EXPECT_EQ(panel->YoutuberName.Value, "Kravo TV");
        panel->OpenChannelUrl();
        EXPECT_EQ(opened, "https://example.org/kravo");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kravo::testing
