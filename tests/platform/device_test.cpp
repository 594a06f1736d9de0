/*
 * Exercises device storage and address opening against real folders under the temp directory.
 */
#include "platform/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kravo;

namespace {
// Deletes whatever an earlier run left under this name, so tests running at the same time must not
// share a name.
std::filesystem::path FreshFolder(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
}  // namespace

TEST(Device, SettingsAndCredentialsSurviveARestart) {
    auto dir = FreshFolder("kravo-device-test");
    {
        Device d(dir);
        d.GetSettings().SetInt("Region", 3);
        d.GetSettings().SetString("Nick", "Ann");
        d.Credentials().Set("secret", "s3");
    }
    // The first Device is already destroyed here, so these values can only come from the files in
    // dir.
    Device d(dir);
    EXPECT_EQ(d.GetSettings().GetInt("Region"), 3);
    EXPECT_EQ(d.GetSettings().GetString("Nick"), "Ann");
    EXPECT_EQ(d.Credentials().Get("secret"), "s3");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "credentials").c_str(), &st), 0);
    // The mask drops the file type bits, leaving permissions that let the owner alone read and
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Device, CorruptSettingsFileStartsEmptyWithoutCrashing) {
    auto dir = FreshFolder("kravo-device-corrupt");
    WriteFileAtomically(dir / "settings.json", "{not json");
    Device d(dir);
    EXPECT_FALSE(d.GetSettings().HasKey("x"));
    EXPECT_EQ(d.GetSettings().GetInt("x", 5), 5);
}

TEST(Device, OpenAddressRefusesOtherSchemes) {
    Device d(FreshFolder("kravo-device-open"));
    std::vector<std::string> opened;
    d.Opener = [&](const std::string& u) {
        opened.push_back(u);
        return true;
    };
    EXPECT_TRUE(d.OpenAddress("https://kravo.io/link.html?room=R.1.2.3"));
    EXPECT_FALSE(d.OpenAddress("file:///etc/passwd"));
    EXPECT_FALSE(d.OpenAddress("-h"));
    // Only the https address reached the replaced Opener; both refusals happened before it was
    // called.
    EXPECT_EQ(opened.size(), 1u);
}
