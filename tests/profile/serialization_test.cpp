/*
 * Pins the stored text of a profile record and the rules for reading it back: a CookieData goes
 * out as a document, a file or a single line and must return equal. The full record is also
 * compared with a fixture file, so a change of layout fails even where the round trip still holds.
 * Dates, pretty printing, hashes and string encryption are tested apart from the record. The time
 * zone and the cipher settings are global state, set before the calls that depend on them.
 */
#include "profile/serialization.h"

#include <gtest/gtest.h>

#include "profile/cookie_data.h"
#include "profile/data_access.h"
#include "profile_fixture.h"

namespace kravo {
namespace {

using testing::Fixture;
using testing::ReadFile;

// The values are picked for their edge cases: markup characters, a null beside an empty string, a
// negative count and a fraction of a second. Nickname stays unset, so that an absent string is
// covered too. This record and cookie_full.xml describe the same data and have to change together.
CookieData FullRecord() {
    CookieData c;
    c.Region = "eu <&> \"west\"";
    c.EquippedSkins = std::vector<NullableString>{"Lord_Golden_Body", std::nullopt,     "",
                                                  "Giant_Body",       "Dragon_Body",    "Archer_Body",
                                                  "Mage_Fire_Body",   "Barbarian_Body", "Knight_Body"};
    c.OwnedSkins = "Lord_Golden_Body;Mage_Fire_Body;";
    c.SkinsPurchased = 2;
    c.PreviousMatches = 41;
    // The fraction counts units of 100 ns, so 5,000,000 is half a second. A local time is written
    // with its zone's offset, which makes the text depend on the time zone in force.
    c.PreviousDay = DateTime::FromParts(2025, 6, 30, 18, 45, 12, 5'000'000, DateTime::Kind::Local);
    c.RewardedAdsWatched = 3;
    c.InterstitialAdsWatched = 7;
    c.LordsKilled = -12;
    c.MaxArmySize = 64;
    c.TutorialDone = true;
    // Far beyond 32 bits, so a reader or writer that narrows tick values fails here.
    c.TicksLastTimeDailyGemsEarned = 638862291125000000;
    c.TicksLastTimeDailyChestOpen = 0;
    c.HasRate = true;
    c.Slots = std::vector<NullableString>{"", "", ""};
    c.StopMovingOnReleaseFinger = false;
    c.VideoSeenForChest = 4;
    return c;
}

class SerializationTest : public testing::ProfileTest {};

TEST_F(SerializationTest, FullRecordIsWrittenByteForByteAndReadsBack) {
    const std::string expected = ReadFile(Fixture("cookie_full.xml"));
    // Stops here when the fixture yields no text, before the comparisons can mislead.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Serialization::ToDocument(FullRecord()), expected);

    // Parses the fixture's text and not the writer's output, so an error shared by writer and
    // reader cannot cancel itself out.
    auto back = Serialization::FromString<CookieData>(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, FullRecord());
    // The empty slots come back as empty strings and the nil skin as null.
    EXPECT_EQ((*back->Slots)[0], std::optional<std::string>(""));
    EXPECT_FALSE((*back->EquippedSkins)[1].has_value());
    EXPECT_FALSE(back->Nickname.has_value());
}

TEST_F(SerializationTest, ToFileWritesTheDocumentAndFromFileReadsIt) {
    auto path = Folder / "record.xml";
    ASSERT_TRUE(Serialization::ToFile(FullRecord(), path));
    EXPECT_EQ(ReadFile(path), ReadFile(Fixture("cookie_full.xml")));
    EXPECT_EQ(Serialization::FromFile<CookieData>(path), FullRecord());
    // FromFile throws on failure, while FromString returns an empty optional; callers have to
    // handle the two differently.
    EXPECT_THROW(Serialization::FromFile<CookieData>(Folder / "missing.xml"), SerializationError);
}

TEST_F(SerializationTest, ReadingTakesAnyOrderSkipsUnknownAndLeavesMissingAtZero) {
    const char* text =
        "<?xml version=\"1.0\"?>\n"
        "<CookieData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "  <VideoSeenForChest>2</VideoSeenForChest>\n"
        "  <Future><Deep a=\"1\">x</Deep></Future>\n"
        "  <Nickname>  Bob  </Nickname>\n"
        "  <HasRate>1</HasRate>\n"
        "  <Slots><string>Gold1</string><string xsi:nil=\"true\"/><other/></Slots>\n"
        "  <PreviousMatches> 5 </PreviousMatches>\n"
        "</CookieData>";
    // Whitespace counts in strings but not around numbers: "  Bob  " keeps its spaces while " 5 "
    // reads as 5. A boolean may be written as 1. The unknown element inside Slots adds no entry,
    // so two remain, and the unknown Future element is skipped with everything nested in it.
    auto c = Serialization::FromString<CookieData>(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->VideoSeenForChest, 2);
    EXPECT_EQ(c->Nickname, std::optional<std::string>("  Bob  "));
    EXPECT_TRUE(c->HasRate);
    EXPECT_EQ(c->PreviousMatches, 5);
    ASSERT_TRUE(c->Slots);
    EXPECT_EQ(*c->Slots, (std::vector<NullableString>{"Gold1", std::nullopt}));
    // Missing: zero values.
    EXPECT_FALSE(c->Region);
    EXPECT_FALSE(c->EquippedSkins);
    EXPECT_FALSE(c->OwnedSkins);
    EXPECT_EQ(c->PreviousDay, DateTime{});
    EXPECT_FALSE(c->StopMovingOnReleaseFinger);
}

// CookieData has no place for elements it does not know, so one load and save removes them from
// the player's file. The same would happen to the stored value of any field taken out of the type.
TEST_F(SerializationTest, UnknownElementsAreDroppedAtTheNextSave) {
    testing::WriteFile(CookieFile(),
                       "<CookieData><Region>us</Region><Unknown>keep?</Unknown><LordsKilled>3</LordsKilled>"
                       "</CookieData>");
    auto c = DataAccess::LoadCookie();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Region, std::optional<std::string>("us"));
    ASSERT_TRUE(DataAccess::SaveCookie(*c));
    std::string saved = ReadFile(CookieFile());
    EXPECT_EQ(saved.find("Unknown"), std::string::npos);
    EXPECT_NE(saved.find("  <Region>us</Region>\n"), std::string::npos);
    EXPECT_NE(saved.find("  <LordsKilled>3</LordsKilled>\n"), std::string::npos);
}

TEST_F(SerializationTest, FromStringLogsAndGivesNothingForBadText) {
    // A single bad field rejects the whole record; it is not set to zero. The cases cover empty
    // text, text that is not XML, a mismatched end tag, a wrong root, a word for a number, a
    // number above the 32-bit limit of 2147483647, an unknown boolean word and a day that February
    // lacks.
    for (const char* bad : {"", "not xml", "<CookieData><Region>x</CookieData>", "<Other/>",
                            "<CookieData><MaxArmySize>many</MaxArmySize></CookieData>",
                            "<CookieData><MaxArmySize>99999999999</MaxArmySize></CookieData>",
                            "<CookieData><HasRate>yes</HasRate></CookieData>",
                            "<CookieData><PreviousDay>2025-02-30T00:00:00</PreviousDay></CookieData>"}) {
        EXPECT_FALSE(Serialization::FromString<CookieData>(bad)) << bad;
    }
}

TEST_F(SerializationTest, ObjectToStringIsOneLineWithoutDeclaration) {
    CookieData c;
    c.Nickname = "A&B";
    c.Slots = std::vector<NullableString>{"", std::nullopt};
    std::string s = Serialization::ObjectToString(c);
    // Numbers are written even at zero, as SkinsPurchased shows.
    EXPECT_EQ(s.rfind("<CookieData><Nickname>A&amp;B</Nickname><SkinsPurchased>0</SkinsPurchased>", 0), 0u)
        << s;
    // The root carries no namespace declaration in this form, so the nil element has to declare
    // the xsi prefix itself.
    EXPECT_NE(s.find("<Slots><string /><string xsi:nil=\"true\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" /></Slots>"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(Serialization::ObjectToStringWriter(c).str(), s);
    EXPECT_EQ(Serialization::FromString<CookieData>(s), c);
}

TEST_F(SerializationTest, AStoredCarriageReturnSurvivesAndControlCharactersAreDropped) {
    CookieData c;
    // An XML parser turns a raw CR LF into a single LF, so the CR survives only if it is written
    // as a character reference. XML 1.0 has no form at all for the character 01, which is why it
    // is dropped and not escaped.
    c.Nickname = "a\r\nb\x01";
    auto back = Serialization::FromString<CookieData>(Serialization::ToDocument(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Nickname, std::optional<std::string>("a\r\nb"));
}

TEST(DateTimeText, RoundTripFormTable) {
    struct Case {
        const char* Zone;
        DateTime Value;
        const char* Text;
    };
    using K = DateTime::Kind;
    // POSIX zone strings count westward, so "KRV-02:30" lies east of UTC and gives +02:30, and
    // "KRV+05" gives -05:00. The fraction loses its trailing zeros: 100 units of 100 ns become
    // .00001. Utc ends in Z, and the default value, which has no zone, gets no suffix.
    const Case cases[] = {
        {"KRV-02:30", DateTime::FromParts(2026, 12, 23, 0, 0, 0, 0, K::Local), "2026-12-23T00:00:00+02:30"},
        {"KRV+05", DateTime::FromParts(2026, 1, 2, 3, 4, 5, 1234567, K::Local),
         "2026-01-02T03:04:05.1234567-05:00"},
        {"KRV+05", DateTime::FromParts(2024, 2, 29, 23, 59, 59, 100, K::Utc), "2024-02-29T23:59:59.00001Z"},
        {"KRV+05", DateTime{}, "0001-01-01T00:00:00"},
    };
    for (const auto& c : cases) {
        // Has to come before both conversions, since writing and parsing a local time each use the
        // current zone.
        testing::UseTimeZone(c.Zone);
        EXPECT_EQ(c.Value.ToRoundTripString(), c.Text);
        EXPECT_EQ(DateTime::Parse(c.Text), std::optional<DateTime>(c.Value)) << c.Text;
    }
    // Another zone's offset is read as local time here.
    testing::UseTimeZone("KRV-01");
    // 12:00 at +03:00 is 09:00 UTC, which is 10:00 in a zone one hour east.
    auto t = DateTime::Parse("2026-06-01T12:00:00+03:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, DateTime::FromParts(2026, 6, 1, 10, 0, 0, 0, K::Local));
    EXPECT_EQ(t->ToRoundTripString(), "2026-06-01T10:00:00+01:00");
}

TEST(PrettyPrint, TabsAndCrLf) {
    std::string in = "<a x=\"1\"><b>one\ntwo</b><c/><d><e>3</e></d></a>";
    // Line breaks inside text become CR LF as well, an element holding only text stays on one
    // line, and input that does not parse comes back unchanged.
    EXPECT_EQ(Serialization::PrettyPrintXml(in),
              "<a x=\"1\">\r\n\t<b>one\r\ntwo</b>\r\n\t<c />\r\n\t<d>\r\n\t\t<e>3</e>\r\n\t</d>\r\n</a>");
    EXPECT_EQ(Serialization::PrettyPrintXml("<broken"), "<broken");
}

TEST(Hashes, EncryptAndMd5SumAgreeButForCase) {
    struct Case {
        const char* Text;
        const char* Md5;
    };
    // Known MD5 values; the empty text's sum holds the bytes 00 and 04, which must keep their zero.
    const Case cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                          {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
                          {"cookie.dat", nullptr}};
    // The row without a known sum only checks that the two functions agree with each other.
    for (const auto& c : cases) {
        std::string lower = DataAccess::Md5Sum(c.Text);
        std::string upper = Serialization::Encrypt(c.Text);
        if (c.Md5) {
            EXPECT_EQ(lower, c.Md5);
        }
        ASSERT_EQ(lower.size(), 32u);
        std::string upperOfLower = lower;
        // The cast matters because toupper is undefined for negative char values.
        for (auto& ch : upperOfLower) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(upper, upperOfLower);
        EXPECT_EQ(Serialization::EncryptedFileName(c.Text), upper);
    }
    // Non-ASCII text: Encrypt hashes its ASCII form ("?" per character), Md5Sum its UTF-8 bytes.
    EXPECT_EQ(Serialization::Encrypt("\xC3\xA9"), Serialization::Encrypt("?"));
    EXPECT_NE(DataAccess::Md5Sum("\xC3\xA9"), DataAccess::Md5Sum("?"));
}

class CipherTest : public ::testing::Test {
protected:
    // The encrypt and decrypt calls take only a text and a password, so the remaining settings
    // have to be in place before each test.
    void SetUp() override {
        Serialization::SetCipherSettings("testpassword", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    }
};

TEST_F(CipherTest, DecryptsAKnownCipherText) {
    // Made with the openssl command line: PBKDF2-HMAC-SHA1 (1000 rounds) key and IV, AES-256-CBC over
    // the UTF-16LE text and a full ISO 10126 block.
    auto clear = Serialization::DecryptString("DBOq43wc2feCgvrS3Dq4NOu1Jf7hMuSiP2806E92UyV=", "testpassword");
    ASSERT_TRUE(clear);
    EXPECT_EQ(*clear, "Hi \xE2\x9C\x93 Zo\xC3\xAB");
}

TEST_F(CipherTest, RoundTripWithRandomPadding) {
    for (std::string text : {std::string(), std::string("a"), std::string("eight ch"),
                             std::string("dragon \xF0\x9F\x90\x89"), std::string(100, 'x')}) {
        std::string a = Serialization::EncryptString(text, "secret");
        std::string b = Serialization::EncryptString(text, "secret");
        EXPECT_EQ(Serialization::DecryptString(a, "secret"), std::optional<std::string>(text));
        EXPECT_EQ(Serialization::DecryptString(b, "secret"), std::optional<std::string>(text));
        // UTF-16 text plus 1..16 padding bytes, in whole blocks: "eight ch" (16 bytes) gets a whole block.
        std::size_t utf16 = 0;
        // Continuation bytes add nothing, a four-byte UTF-8 character adds a surrogate pair of 4
        // bytes, and any other character adds 2. The dragon text gives 7 * 2 + 4 = 18 bytes, hence
        // two blocks of 16 and 44 base64 characters.
        for (unsigned char ch : text) utf16 += (ch & 0xC0) != 0x80 ? ((ch >> 4) == 0xF ? 4 : 2) : 0;
        std::size_t expectedBytes = (utf16 / 16 + 1) * 16;
        EXPECT_EQ(a.size(), 4 * ((expectedBytes + 2) / 3)) << text;
        // The random filler makes the last block differ between two encryptions.
        EXPECT_NE(a, b) << text;
        // The format carries no integrity check: a wrong key fails on the padding or yields other text.
        // Only for the empty text can a wrong key's garbage pass as valid padding over nothing (about
        // one key in 256), so the promise is made for text that has content.
        if (!text.empty()) {
            EXPECT_NE(Serialization::DecryptString(a, "other"), std::optional<std::string>(text));
        }
    }
    EXPECT_FALSE(Serialization::DecryptString("not base64!", "secret"));
    EXPECT_FALSE(Serialization::DecryptString("QUJD", "secret"));  // 3 bytes: not whole blocks
}

}  // namespace
}  // namespace kravo
