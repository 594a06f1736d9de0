/*
 * Tests the profile tool through its Show and Set functions, with output and error text caught in
 * string streams. Show prints the normalised record as JSON without writing; Set changes one
 * field, saves and prints the result. The return code is 0 for success, 1 for a file that can't be
 * read and 2 for a bad field or value, and in both failures the stored file must stay as it was.
 */
#include "profile/profile_tool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "profile_fixture.h"

namespace kravo {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class ProfileToolTest : public testing::ProfileTest {
protected:
    // Both streams are emptied first, so the text checked afterwards belongs to this call alone.
    int Show() {
        Out.str("");
        Err.str("");
        return profile_tool::Show(Folder, Out, Err);
    }
    // An empty optional asks for a null value, which is different from an empty string.
    int Set(const std::string& field, const std::optional<std::string>& value) {
        Out.str("");
        Err.str("");
        return profile_tool::Set(Folder, field, value, Out, Err);
    }
    // An ASSERT macro needs a function returning void, so a failed Show is just recorded here and
    // the parse still runs.
    nlohmann::json Shown() {
        EXPECT_EQ(Show(), 0) << Err.str();
        return nlohmann::json::parse(Out.str());
    }
    std::ostringstream Out, Err;
};

TEST_F(ProfileToolTest, ShowPrintsTheNormalisedRecordAndSavesNothing) {
    auto j = Shown();
    EXPECT_FALSE(std::filesystem::exists(CookieFile()));
    EXPECT_TRUE(j["Nickname"].is_null());
    EXPECT_TRUE(j["Region"].is_null());
    EXPECT_EQ(j["Slots"], nlohmann::json::array({"", "", ""}));
    EXPECT_EQ(j["EquippedSkins"].size(), 9u);
    EXPECT_EQ(j["EquippedSkins"][0], "Lord_Body");
    EXPECT_EQ(j["PreviousDay"], testing::TodayText() + "T00:00:00+02:30");
    EXPECT_EQ(j["StopMovingOnReleaseFinger"], true);
    // Field order as in the file.
    std::vector<std::string> keys;
    // The plain json type sorts its keys, so the text is parsed again with the type that keeps the
    // order as printed.
    auto ordered = nlohmann::ordered_json::parse(Out.str());
    for (auto& [k, v] : ordered.items()) keys.push_back(k);
    ASSERT_EQ(keys.size(), 18u);
    EXPECT_EQ(keys.front(), "Nickname");
    EXPECT_EQ(keys[6], "PreviousDay");
    EXPECT_EQ(keys.back(), "VideoSeenForChest");

    const std::string stored =
        "<CookieData><Nickname>Ann</Nickname><SkinsPurchased>5</SkinsPurchased>"
        "<OwnedSkins>Mage_Fire_Body;</OwnedSkins><TicksLastTimeDailyChestOpen>99"
        "</TicksLastTimeDailyChestOpen></CookieData>";
    WriteFile(CookieFile(), stored);
    j = Shown();
    EXPECT_EQ(j["Nickname"], "Ann");
    // One name in the owned list, so 5 is shown as 1, while the file still holds the 5.
    EXPECT_EQ(j["SkinsPurchased"], 1);
    EXPECT_EQ(j["TicksLastTimeDailyChestOpen"], 99);
    EXPECT_EQ(ReadFile(CookieFile()), stored);
}

TEST_F(ProfileToolTest, SetChangesOneFieldAndSaves) {
    struct Case {
        const char* Field;
        std::optional<std::string> Value;
        nlohmann::json Expected;
    };
    // The values come in as text and the field decides the type. Two commas in a row leave the
    // middle slot empty. The tick count is beyond what a double holds exactly, so it must stay a
    // 64-bit integer throughout.
    const Case cases[] = {
        {"Nickname", std::string("Sir Kay"), "Sir Kay"},
        {"Region", std::string("eu"), "eu"},
        {"Region", std::nullopt, nullptr},
        {"LordsKilled", std::string("-4"), -4},
        {"TicksLastTimeDailyGemsEarned", std::string("638862291125000000"), 638862291125000000LL},
        {"TutorialDone", std::string("true"), true},
        {"Slots", std::string("Gold1,,Mine2"), nlohmann::json::array({"Gold1", "", "Mine2"})},
        {"PreviousDay", std::string("2025-06-30T18:45:12.5+02:30"), "2025-06-30T18:45:12.5+02:30"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Set(c.Field, c.Value), 0) << c.Field << ": " << Err.str();
        // Checks what Set printed; the Show that follows reads the saved file again.
        EXPECT_EQ(nlohmann::json::parse(Out.str())[c.Field], c.Expected) << c.Field;
        EXPECT_EQ(Shown()[c.Field], c.Expected) << c.Field;
    }
}

TEST_F(ProfileToolTest, BadFieldOrValueIsAnErrorAndLeavesTheFile) {
    ASSERT_EQ(Set("Nickname", std::string("Ann")), 0);
    const std::string before = ReadFile(CookieFile());
    struct Case {
        const char* Field;
        std::optional<std::string> Value;
        const char* Message;
    };
    // Digits followed by letters are refused rather than read as 12, and 99999999999 is too large
    // for a 32-bit integer. A null is refused for a number field.
    const Case cases[] = {
        {"Nick", std::string("x"), "unknown field 'Nick'"},
        {"LordsKilled", std::string("12abc"), "not a whole number"},
        {"MaxArmySize", std::string("99999999999"), "not a whole number"},
        {"HasRate", std::string("yes"), "not true or false"},
        {"PreviousDay", std::string("yesterday"), "not a date-time"},
        {"PreviousMatches", std::nullopt, "--null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Set(c.Field, c.Value), 2) << c.Field;
        EXPECT_NE(Err.str().find(c.Message), std::string::npos) << Err.str();
        EXPECT_EQ(ReadFile(CookieFile()), before) << c.Field;
    }
}

TEST_F(ProfileToolTest, AnUnreadableFileIsReportedAndLeftInPlace) {
    WriteFile(CookieFile(), "<CookieData><Nick");
    EXPECT_EQ(Show(), 1);
    EXPECT_NE(Err.str().find("cookie.dat cannot be read"), std::string::npos) << Err.str();
    EXPECT_EQ(Set("Region", std::string("eu")), 1);
    EXPECT_EQ(ReadFile(CookieFile()), "<CookieData><Nick");
    int files = 0;
    // Unlike the game's own load, the tool makes no kept-aside copy, so one file remains.
    for (auto& e : std::filesystem::directory_iterator(Folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(ProfileToolTest, AFolderOrADeviceAsTheProfileIsReportedNotFollowed) {
    for (bool folder : {true, false}) {
        // remove_all takes away a folder or the link itself, not the link's target.
        std::filesystem::remove_all(CookieFile());
        if (folder)
            std::filesystem::create_directory(CookieFile());
        else
            std::filesystem::create_symlink("/dev/zero", CookieFile());
        EXPECT_EQ(Show(), 1);
        EXPECT_NE(Err.str().find("not a regular file"), std::string::npos) << Err.str();
        // Left in place: the tool changes nothing it was not asked to.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(CookieFile())));
    }
}

}  // namespace
}  // namespace kravo
