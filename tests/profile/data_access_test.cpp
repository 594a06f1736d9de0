/*
 * Tests that the stored profile record survives bad input and interrupted writes. Working in a
 * fresh folder per test, the code plants a record, damage or leftover files, then loads and saves
 * through DataAccess. A load that fails must move the bad entry aside and report no record, while
 * a save that fails must leave the previous file as it was.
 */
#include "profile/data_access.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include <csignal>

#include "profile/serialization.h"
#include "profile_fixture.h"

namespace kravo {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class DataAccessTest : public testing::ProfileTest {
protected:
    // Leaves out settings.json and credentials, and sorts the names because a directory iterator
    // gives no fixed order.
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
    // Four ways to be unreadable: no XML at all, a document cut off midway, a wrong root element,
    // and text in a number field.
    const std::string cases[] = {
        "garbage \x01\x02",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CookieData>\n  <Nickname>Bo",  // cut short
        "<Profile><Nickname>Bob</Nickname></Profile>",
        "<CookieData><PreviousMatches>ten</PreviousMatches></CookieData>",
    };
    for (const auto& bytes : cases) {
        // Clears the previous case's files, so that the one file found below is this case's kept
        // copy.
        for (auto& f : FilesInFolder()) std::filesystem::remove(Folder / f);
        WriteFile(CookieFile(), bytes);
        EXPECT_FALSE(DataAccess::LoadCookie());
        auto files = FilesInFolder();
        ASSERT_EQ(files.size(), 1u) << bytes;
        // rfind from position 0 tests for a prefix; the rest of the name is left open.
        EXPECT_EQ(files[0].string().rfind("cookie.dat.unreadable-", 0), 0u) << files[0];
        EXPECT_EQ(ReadFile(Folder / files[0]), bytes);
        // The next save starts a new file and leaves the kept one alone.
        ASSERT_TRUE(DataAccess::SaveCookie(CookieData{}));
        EXPECT_EQ(ReadFile(Folder / files[0]), bytes);
        EXPECT_TRUE(DataAccess::LoadCookie());
    }
}

// Something other than a small regular file in the profile's place: each is an unreadable profile,
// kept aside with a warning, and the game goes on with a fresh one that saves and loads.
TEST_F(DataAccessTest, ANonRegularOrHugeFileIsAnUnreadableProfile) {
    struct Case {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Make;
    };
    // Reading /dev/zero has no end and opening a pipe without a writer blocks, so a loader that
    // simply read the path would hang rather than fail.
    const Case cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"a link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a folder", [this](const std::filesystem::path& p) {
             std::filesystem::create_directory(Folder / "elsewhere");
             std::filesystem::create_symlink(Folder / "elsewhere", p);
         }},
        {"a file over the cap", [](const std::filesystem::path& p) {
             // The padding alone fills the cap, so the tags around it push the file over.
             WriteFile(p, "<CookieData>" + std::string(xml_detail::MAX_RECORD_FILE_BYTES, ' ') + "</CookieData>");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
        c.Make(CookieFile());
        testing::LogCapture log;
        EXPECT_FALSE(DataAccess::LoadCookie());
        EXPECT_TRUE(log.Has("could not be read")) << log.Text();
        // symlink_status looks at the link itself; following a link to /dev/zero would report that
        // the target exists.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(CookieFile())));
        CookieData c2;
        c2.Nickname = "Ann";
        ASSERT_TRUE(DataAccess::SaveCookie(c2));
        EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(c2));
    }
}

TEST_F(DataAccessTest, AWriteCutShortLeavesTheOldProfileReadable) {
    CookieData old;
    old.Nickname = "Old";
    old.PreviousMatches = 3;
    ASSERT_TRUE(DataAccess::SaveCookie(old));
    const std::string oldBytes = ReadFile(CookieFile());

    CookieData next = old;
    // 400 letters make the document larger than the 100-byte limit set below.
    next.Nickname = std::string(400, 'N');
    // A file size limit makes the write fail half way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write returns an error that the
    // save can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering just the soft limit allows it to be raised again without privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler hold for the whole process, so both are restored before the
    // results are checked.
    bool ok = DataAccess::SaveCookie(next);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(CookieFile()), oldBytes);
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(old));
    // The failed save must also leave no temporary file.
    EXPECT_EQ(FilesInFolder(), std::vector<std::filesystem::path>{"cookie.dat"});
}

TEST_F(DataAccessTest, ACrashBeforeTheRenameLeavesTheOldProfileReadable) {
    CookieData old;
    old.Nickname = "Old";
    ASSERT_TRUE(DataAccess::SaveCookie(old));
    // What a save leaves behind when the process dies after writing the temporary file.
    CookieData next;
    next.Nickname = "New";
    // 60 bytes cut the document short; a load must take cookie.dat and ignore this file.
    WriteFile(Folder / "cookie.dat.tmp", Serialization::ToDocument(next).substr(0, 60));
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(old));
    // The next save goes through and replaces the leftover.
    ASSERT_TRUE(DataAccess::SaveCookie(next));
    EXPECT_EQ(DataAccess::LoadCookie(), std::optional<CookieData>(next));
    EXPECT_EQ(FilesInFolder(), std::vector<std::filesystem::path>{"cookie.dat"});
}

}  // namespace
}  // namespace kravo
