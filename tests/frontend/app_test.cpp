// The front end's pieces that run without a window: every picture the catalogues name is in the
// sprite atlas, and the input script reads or refuses its lines clearly.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/card_words.h"
#include "app/hud_layout.h"
#include "app/input_mapper.h"
#include "app/replay_bar.h"
#include "app/script.h"
#include "app/shop_screens.h"
#include "app/sprite_atlas.h"
#include "match/map_objects.h"
#include "platform/context.h"
#include "platform/data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "units/unit_data.h"

using namespace kravo;
using namespace kravo::app;

namespace {

// Every sprite name the game's data files use.
std::set<std::string> CatalogueSprites() {
    // A set, since several templates may share a picture and each name needs checking once.
    std::set<std::string> names;
    // A part without a sprite name has nothing to draw, so it asks nothing of the atlas.
    auto add = [&](const SpritePart& p) {
        if (!p.Sprite.empty()) names.insert(p.Sprite);
    };
    for (const auto& s : LoadSoldierTemplates()) {
        add(s.BodySprite);
        add(s.ColoredSprite);
        if (s.WeaponSprite) add(*s.WeaponSprite);
        add(s.Projectile.Sprite);
        add(s.Projectile.ExplosionFX.Sprite);
        add(s.FireBreath.Sprite);
    }
    for (const auto& b : LoadBuildingTemplates()) {
        add(b.BuildingSprite);
        for (const auto& p : b.Archers) add(p);
        for (const auto& p : b.Feathers) add(p);
        for (const auto& p : b.Arrows) add(p.Sprite);
        for (const auto& n : b.UpgradeSpriteName) names.insert(n);
        if (!b.UpgradeInfoImage.empty()) names.insert(b.UpgradeInfoImage);
    }
    for (const auto& [name, p] : LoadProjectileTemplates()) {
        add(p.Sprite);
        add(p.ExplosionFX.Sprite);
    }
    auto map = MapTemplates::Load(data::Reader(data::LoadJson("match/map.json"), "match/map.json"));
    for (const auto* t : {&map.Mine, &map.Tree, &map.Rock, &map.Bush, &map.Slab}) add(t->Sprite);
    add(map.Coin.Sprite);
    return names;
}

}  // namespace

TEST(SpriteAtlas, HoldsEverySpriteTheCataloguesName) {
    ClientContext ctx(std::make_shared<ManualClock>(), std::filesystem::temp_directory_path() / "kravo-atlas-test");
    ContextScope scope(ctx);
    auto* items = ctx.GetScene().Spawn<ItemsManager>();
    SpriteAtlas atlas;
    atlas.AddBuiltIns();
    std::vector<std::string> skins;
    // Takes four names per item. Some may be empty, and those are left out again when the wanted
    // names are gathered.
    for (const auto& it : items->Items) skins.insert(skins.end(), {it.Id, it.ColoredSpriteName, it.WeaponSpriteName, it.UISprite});
    // Names are added first and drawn by Build, so the skins must be known before it runs; Has,
    // Find and Image are used after it.
    atlas.AddSkinVariants(skins);
    ASSERT_TRUE(atlas.Build());
    std::set<std::string> wanted = CatalogueSprites();
    for (const auto& s : skins)
        if (!s.empty()) wanted.insert(s);
    // Guards the loop below: with catalogues that loaded empty it would check nothing and pass.
    ASSERT_GT(wanted.size(), 40u);
    for (const auto& name : wanted) EXPECT_TRUE(atlas.Has(name)) << name << " is not drawn";
    // Skins differ from the base picture they derive from.
    ASSERT_TRUE(atlas.Has("Knight_Templar_Body"));
    const auto& a = atlas.Find("Knight_Body");
    const auto& b = atlas.Find("Knight_Templar_Body");
    // The atlas is one row-major image, AtlasSize pixels wide, so pixel (x, y) of an entry lies at
    // (Y + y) * AtlasSize + X + x. Both entries are walked with the width and height of a, which
    // takes the skin to be as large as its base picture.
    int differing = 0;
    for (int y = 0; y < a.H; ++y)
        for (int x = 0; x < a.W; ++x)
            differing += atlas.Image()[(a.Y + y) * atlas.AtlasSize() + a.X + x] !=
                         atlas.Image()[(b.Y + y) * atlas.AtlasSize() + b.X + x];
    // More than a tenth must differ, so a few stray pixels are not enough: for a 64 by 64 picture
    // that is at least 410 of 4096.
    EXPECT_GT(differing, a.W * a.H / 10);
}

TEST(SpriteAtlas, DrawsEveryCardPictureAndTheShopsPictures) {
    ClientContext ctx(std::make_shared<ManualClock>(), std::filesystem::temp_directory_path() / "kravo-atlas-test");
    ContextScope scope(ctx);
    auto* cards = ctx.GetScene().Spawn<CardsManager>();
    SpriteAtlas atlas;
    atlas.AddBuiltIns();
    // The card and shop pictures are added apart from the built-in ones, and also before Build.
    AddShopSprites(atlas);
    ASSERT_TRUE(atlas.Build());
    std::set<std::string> wanted = {"Gem", "CardBack", "Lock"};
    for (const auto& c : cards->Cards) wanted.insert(c.Sprite);
    // Chest names are formed from the rarity names, so a new rarity without a drawn chest fails
    // here.
    for (auto r : CARD_RARITY_NAMES) wanted.insert("Chest_" + std::string(r));
    for (const auto& name : wanted) EXPECT_TRUE(atlas.Has(name)) << name << " is not drawn";
    // Cards of different effects look different.
    const auto& a = atlas.Find("card_gold");
    const auto& b = atlas.Find("card_mine");
    // Counts differing pixels at the same place within each picture, so two cards that shared one
    // drawing would give 0.
    int differing = 0;
    for (int y = 0; y < a.H; ++y)
        for (int x = 0; x < a.W; ++x)
            differing += atlas.Image()[(a.Y + y) * atlas.AtlasSize() + a.X + x] !=
                         atlas.Image()[(b.Y + y) * atlas.AtlasSize() + b.X + x];
    EXPECT_GT(differing, a.W * a.H / 10);
}

TEST(SpriteAtlas, UnknownNamesFallBackAndOverflowIsRefused) {
    SpriteAtlas atlas;
    // The circle is given in fractions of the picture: a radius of 0.4 around the centre covers
    // 80% of its width.
    atlas.Add("dot", 8, [](SpriteCanvas& c) { c.Circle(0.5f, 0.5f, 0.4f, {1, 1, 1, 1}); });
    ASSERT_TRUE(atlas.Build(64));
    EXPECT_TRUE(atlas.Has("dot"));
    EXPECT_FALSE(atlas.Has("nothing"));
    // Two names that were never added must lead to the same fallback picture, so a caller gets
    // something drawable for a wrong name.
    EXPECT_EQ(atlas.Find("nothing").W, atlas.Find("missing").W);
    SpriteAtlas full;
    // Two 40 pixel pictures need 80 pixels side by side or stacked, so an atlas of 64 has no room
    // for the second, and Build must return false rather than leave pictures out.
    for (int i = 0; i < 5; ++i) full.Add("big" + std::to_string(i), 40, [](SpriteCanvas&) {});
    EXPECT_FALSE(full.Build(64));
}

TEST(Script, ReadsActionsByFrame) {
    Script s;
    std::string error;
    // Covers what the parser must skip: comment lines, blank lines, a leading space and a comment
    // after an action. The two actions of frame 10 keep the order of their lines.
    ASSERT_TRUE(Script::Parse("# walk\n10 key d down\n 10 buy Archer # then\n\n40 click 100 200\n60 screenshot a\n", "t",
                              s, error))
        << error;
    auto at10 = s.At(10);
    ASSERT_EQ(at10.size(), 2u);
    EXPECT_EQ(at10[0]->Verb, "key");
    // The trailing comment must not end up among the arguments.
    EXPECT_EQ(at10[1]->Args, (std::vector<std::string>{"Archer"}));
    EXPECT_EQ(s.LastFrame(), 60);
    EXPECT_EQ(KeyFromName("space"), SDLK_SPACE);
    EXPECT_EQ(KeyFromName("f11"), SDLK_F11);
}

TEST(Script, TapsButtonsByTheirWholeLabelAndAwaitsState) {
    Script s;
    std::string error;
    ASSERT_TRUE(Script::Parse("5 tap Main   menu\n6 await connection Joined\n7 await lords 2\n", "t", s, error)) << error;
    // Rest joins the words with single spaces, so the three spaces in the script still match the
    // button's label.
    EXPECT_EQ(s.At(5)[0]->Rest(), "Main menu");
    EXPECT_EQ(s.At(6)[0]->Args, (std::vector<std::string>{"connection", "Joined"}));
}

TEST(Script, RefusesBadLinesNamingThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"x key d down", "t:1: expected a frame number"},
        {"5 jump", "t:1: unknown action 'jump'"},
        {"1 mouse 3\n", "t:1: mouse <x> <y>"},
        {"1 quit\n2 key nokey down", "t:2: unknown key 'nokey'"},
        {"1 key d sideways", "t:1: key <name> down|up"},
        {"3 screenshot ../escape", "t:1: screenshot names are plain names"},
        {"-4 quit", "t:1: expected a frame number"},
        {"1 tap", "t:1: tap <target id or button label>"},
        {"1 waitfor tap:x many", "t:1: waitfor <probe id> [frames]"},
        {"1 quit\n2 waitfor tap:x\n2 tap y", "t:3: waitfor must be the only action of frame 2"},
        {"2 await lords", "t:1: await <state key> <value>"},
        {"2 wheel up", "t:1: wheel <steps>"},
        {"2 drag 1 2 3", "t:1: drag <x1> <y1> <x2> <y2>"},
        {"2 die later", "t:1: die [nearest]"},
    };
    for (const auto& [text, message] : cases) {
        Script s;
        std::string error;
        EXPECT_FALSE(Script::Parse(text, "t", s, error)) << text;
        // Only the start is compared, so the parser may add detail after the message.
        EXPECT_EQ(error.rfind(message, 0), 0u) << text << " gave " << error;
    }
}

TEST(InputMapper, KeysWalkAtOneSpeedInEveryDirection) {
    InputMapper mapper;
    Input input;
    Device device(std::filesystem::temp_directory_path() / "kravo-input-test");
    // Handle takes in the key event and Apply writes the axes, so both run for each key before the
    // speed is read.
    auto key = [&](SDL_Keycode k, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = k;
        mapper.Handle(e, input, device, false, false);
        mapper.Apply(input, 800, 600, false);
    };
    auto speed = [&] {
        return std::hypot(input.GetAxis("Horizontal"), input.GetAxis("Vertical"));
    };
    key(SDLK_d, true);
    EXPECT_FLOAT_EQ(speed(), 1);
    key(SDLK_w, true);  // right and up
    // Two keys at full strength would give a length of about 1.41. Scaled back to 1, each axis
    // holds about 0.707, which the two checks below expect.
    EXPECT_FLOAT_EQ(speed(), 1);
    EXPECT_NEAR(input.GetAxis("Horizontal"), input.GetAxis("Vertical"), 1e-6);
    EXPECT_GT(input.GetAxis("Vertical"), 0.7f);
    key(SDLK_LEFT, true);  // left cancels right: straight up
    // D and the left arrow are different keys on the same axis, so they cancel as +1 and -1. Only
    // W is left, and the vertical axis rises from 0.707 to the full 1.
    EXPECT_FLOAT_EQ(input.GetAxis("Horizontal"), 0);
    EXPECT_FLOAT_EQ(input.GetAxis("Vertical"), 1);
    key(SDLK_d, false);
    key(SDLK_LEFT, false);
    key(SDLK_w, false);
    // With no key held the direction has no length, and scaling it must still give 0 and not NaN.
    EXPECT_FLOAT_EQ(speed(), 0);
}

TEST(HudLayout, BarButtonsStayInsideTheBarAtEveryWidth) {
    // The narrowest case leaves 640 - 80 - 110 = 450 pixels for the buttons, so eight of them test
    // the wrapping hardest.
    for (float width : {640.0f, 800.0f, 1024.0f, 1280.0f, 1920.0f}) {
        for (int items : {4, 8}) {
            BarSpec spec;
            spec.WindowWidth = width;
            spec.Top = 500;
            spec.Left = 80;
            spec.Right = 110;
            spec.Items = items;
            auto rects = LayoutBar(spec);
            ASSERT_EQ(static_cast<int>(rects.size()), items);
            for (std::size_t i = 0; i < rects.size(); ++i) {
                const BarRect& r = rects[i];
                const std::string at = std::to_string(width) + "/" + std::to_string(i);
                EXPECT_GE(r.X, spec.Left) << at;
                EXPECT_LE(r.X + r.W, width - spec.Right) << at;
                EXPECT_GE(r.Y, spec.Top) << at;
                EXPECT_LE(r.Y + r.H, spec.Top + spec.Height) << at;
                EXPECT_GE(r.W, spec.MinItemWidth) << at << ": the name fits";
                // Compares with earlier buttons only, so each pair is looked at once.
                for (std::size_t j = 0; j < i; ++j) {
                    const BarRect& o = rects[j];
                    // Two rectangles are apart when one lies wholly to one side of, above or below
                    // the other. Touching edges are allowed.
                    const bool apart = r.X >= o.X + o.W || o.X >= r.X + r.W || r.Y >= o.Y + o.H || o.Y >= r.Y + r.H;
                    EXPECT_TRUE(apart) << at << " overlaps " << j;
                }
            }
        }
    }
    BarSpec wide;
    wide.WindowWidth = 1920;
    wide.Items = 8;
    // The last button sharing its Y with the first shows that the row did not wrap.
    EXPECT_EQ(LayoutBar(wide)[7].Y, LayoutBar(wide)[0].Y) << "one row when there is room";
    wide.WindowWidth = 800;
    wide.Left = 80;
    wide.Right = 110;
    EXPECT_GT(LayoutBar(wide)[7].Y, LayoutBar(wide)[0].Y) << "two rows at 800 pixels";
}

TEST(CardWords, SayWhatTheNumberAppliesTo) {
    struct Case {
        CardType Type;
        float Value;
        SoldierType Soldier;
        const char* Words;
    };
    // Whole values print without decimals and 12.5 keeps its own. Three knights take the plural
    // and one ballista does not. Where the words name no unit, Soldier is just filled in with
    // Lord.
    const Case cases[] = {
        {CardType::AttackBoost, 10, SoldierType::Archer, "+10% archer attack"},
        {CardType::HPBoost, 12.5f, SoldierType::Soldier, "+12.5% foot soldier hit points"},
        {CardType::StartGold, 50, SoldierType::Lord, "+50 gold at the start of a life"},
        {CardType::AddSoldiers, 3, SoldierType::Knight, "+3 knights at the start of a life"},
        {CardType::AddSoldiers, 1, SoldierType::Ballista, "+1 ballista at the start of a life"},
        {CardType::CoinBoost, 2, SoldierType::Lord, "+2 gold from every coin"},
        {CardType::MineBoost, 5, SoldierType::Lord, "+5 gold per payout of each building"},
        {CardType::Speed, 10, SoldierType::Lord, "+10% speed (not in play yet)"},
    };
    for (const Case& c : cases) {
        CardDesc d;
        d.Type = c.Type;
        d.Value = c.Value;
        d.Soldier = c.Soldier;
        EXPECT_EQ(app::CardEffectWords(d), c.Words);
    }
}

TEST(ReplayBar, SpeedsTimesAndSeekLine) {
    std::vector<std::string> labels;
    for (float s : ReplayBar::SPEEDS) labels.push_back(ReplayBar::SpeedLabel(s));
    // The escapes are the quarter, half and multiplication signs. The order is checked too, from
    // slowest to fastest.
    EXPECT_EQ(labels, (std::vector<std::string>{"\u00bc\u00d7", "\u00bd\u00d7", "1\u00d7", "2\u00d7", "4\u00d7", "8\u00d7"}));
    struct Case {
        double Seconds;
        const char* Text;
    };
    // Seconds are cut, not rounded, so 59.9 shows 0:59. Hours appear only when needed: 3725 = 3600
    // + 2 * 60 + 5 gives 1:02:05. Negative, NaN and infinite times show as 0:00.
    for (Case c : {Case{0, "0:00"}, Case{59.9, "0:59"}, Case{61, "1:01"}, Case{3599, "59:59"}, Case{3725, "1:02:05"},
                   Case{-4, "0:00"}, Case{std::nan(""), "0:00"}, Case{INFINITY, "0:00"}})
        EXPECT_EQ(ReplayBar::ClockText(c.Seconds), c.Text) << c.Seconds;
    // The first argument is the pointer's place along the line as a fraction, held between 0 and 1
    // and multiplied by the length: 0.25 of 200 s is 50 s, and 1.7 counts as 1.
    EXPECT_DOUBLE_EQ(ReplayBar::SeekTime(0.25, 200), 50);
    EXPECT_DOUBLE_EQ(ReplayBar::SeekTime(-0.5, 200), 0);   // pointer left of the line
    EXPECT_DOUBLE_EQ(ReplayBar::SeekTime(1.7, 200), 200);  // right of it
    EXPECT_DOUBLE_EQ(ReplayBar::SeekTime(0.5, 0), 0);      // nothing recorded yet
}
