/*
 * Checks that errors from reading JSON data point to their source, by provoking each failure and
 * searching the message text.
 */
#include "platform/data.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kravo::data;

namespace {
// Returns an empty string when nothing is thrown, so a search for the expected text finds nothing
// and the caller's check fails. Other exception types pass through to the test runner.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DataError& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(Data, ErrorsNameTheFileAndTheField) {
    auto j = nlohmann::json::parse(R"({"Speed": "fast", "Units": [{"Hp": 3}, {}]})");
    Reader r(j, "units.json");
    EXPECT_NE(ErrorOf([&] { r.Get<float>("Speed"); }).find("units.json: field 'Speed': expected a number"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { r.Get<int>("Price"); }).find("field 'Price': missing field"), std::string::npos);
    auto units = r.Array("Units");
    EXPECT_EQ(units[0].Get<int>("Hp"), 3);
    EXPECT_NE(ErrorOf([&] { units[1].Get<int>("Hp"); }).find("'Units[1].Hp'"), std::string::npos);
    EXPECT_EQ(r.Get<int>("Absent", 7), 7);
}

TEST(Data, MissingAndMalformedFilesAreClearErrors) {
    auto dir = std::filesystem::temp_directory_path() / "kravo-data-test";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // LoadJson reads it.
    std::ofstream(dir / "bad.json") << "{ \"a\": ";
    SetRoot(dir);
    EXPECT_NE(ErrorOf([] { LoadJson("bad.json"); }).find("bad.json: malformed JSON"), std::string::npos);
    EXPECT_NE(ErrorOf([] { LoadJson("none.json"); }).find("none.json: cannot open"), std::string::npos);
    SetRoot({});
}
