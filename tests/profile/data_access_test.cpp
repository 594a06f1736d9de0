#include "profile/data_access.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "profile/serialization.h"
#include "profile_fixture.h"

namespace kravo {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class DataAccessTest : public testing::ProfileTest {
protected:
    std::vector<std::filesystem::path> FilesInFolder() const {
        std::vector<std::filesystem::path> out;
        for (auto& e : std::filesystem::directory_iterator(Folder))
            if (e.path().filename() != "settings.json" && e.path().filename() != "credentials")
                out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DataAccessTest, NoFileGivesNothingAndDeleteRemovesTheFile) {
    EXPECT_FALSE(DataAccess::LoadCookie());
    EXPECT_EQ(DataAccess::CookiePath(), CookieFile());
    CookieData c;
    c.Nickname = "Ann";
    ASSERT_TRUE(DataAccess::SaveCookie(c));
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(c));
    DataAccess::DeleteCookie();
    EXPECT_FALSE(std::filesystem::exists(CookieFile()));
    DataAccess::DeleteCookie();  // nothing to delete: no error
}

TEST_F(DataAccessTest, AnUnreadableFileIsKeptAsideAndTreatedAsMissing) {
    const std::string cases[] = {
        "garbage \x01\x02",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CookieData>\n  <Nickname>Bo",  // cut short
        "<Profile><Nickname>Bob</Nickname></Profile>",
        "<CookieData><PreviousMatches>ten</PreviousMatches></CookieData>",
    };
    for (const auto& bytes : cases) {
        for (auto& f : FilesInFolder()) std::filesystem::remove(Folder / f);
        WriteFile(CookieFile(), bytes);
        EXPECT_FALSE(DataAccess::LoadCookie());
        auto files = FilesInFolder();
        ASSERT_EQ(files.size(), 1u) << bytes;
        EXPECT_EQ(files[0].string().rfind("cookie.dat.unreadable-", 0), 0u) << files[0];
        EXPECT_EQ(ReadFile(Folder / files[0]), bytes);
        // The next save starts a new file and leaves the kept one alone.
        ASSERT_TRUE(DataAccess::SaveCookie(CookieData{}));
        EXPECT_EQ(ReadFile(Folder / files[0]), bytes);
        EXPECT_TRUE(DataAccess::LoadCookie());
    }
}

TEST_F(DataAccessTest, AWriteCutShortLeavesTheOldProfileReadable) {
    CookieData old;
    old.Nickname = "Old";
    old.PreviousMatches = 3;
    ASSERT_TRUE(DataAccess::SaveCookie(old));
    const std::string oldBytes = ReadFile(CookieFile());

    CookieData next = old;
    next.Nickname = std::string(400, 'N');
    // A file size limit makes the write fail half way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = DataAccess::SaveCookie(next);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(CookieFile()), oldBytes);
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(old));
    EXPECT_EQ(FilesInFolder(), std::vector<std::filesystem::path>{"cookie.dat"});
}

TEST_F(DataAccessTest, ACrashBeforeTheRenameLeavesTheOldProfileReadable) {
    CookieData old;
    old.Nickname = "Old";
    ASSERT_TRUE(DataAccess::SaveCookie(old));
    // What a save leaves behind when the process dies after writing the temporary file.
    CookieData next;
    next.Nickname = "New";
    WriteFile(Folder / "cookie.dat.tmp", Serialization::ToDocument(next).substr(0, 60));
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(old));
    // The next save goes through and replaces the leftover.
    ASSERT_TRUE(DataAccess::SaveCookie(next));
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(next));
    EXPECT_EQ(FilesInFolder(), std::vector<std::filesystem::path>{"cookie.dat"});
}

}  // namespace
}  // namespace kravo
