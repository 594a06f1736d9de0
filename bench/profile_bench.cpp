// The profile is rewritten on every single change, synchronously on the main thread: the cost of
// one save (XML text, temporary file, flush to disk, rename), of the text alone and of one load.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/context.h"
#include "platform/log.h"
#include "profile/data_access.h"
#include "profile/serialization.h"

namespace kravo {
namespace {

CookieData TypicalRecord() {
    CookieData c;
    c.Nickname = "Sir Percival";
    c.Region = "eu";
    c.EquippedSkins = std::vector<NullableString>(9, std::string("Knight_Templar_Body"));
    c.OwnedSkins = "Lord_Golden_Body;Knight_Templar_Body;Mage_Fire_Body;";
    c.SkinsPurchased = 3;
    c.PreviousDay = DateTime::Today();
    c.Slots = std::vector<NullableString>{"Gold2", "Mine2", ""};
    c.StopMovingOnReleaseFinger = true;
    return c;
}

// Gives each benchmark run a new folder and deletes it afterwards. It must be declared before the
// ClientContext that uses it, so that the context is destroyed first.
struct TempHome {
    TempHome() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kravo-profile-bench-XXXXXX";
        Folder = ::mkdtemp(tmpl);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    std::filesystem::path Folder;
};

void BM_CookieToDocument(benchmark::State& state) {
    CookieData c = TypicalRecord();
    for (auto _ : state) {
        // Changing one field per round means that no two documents in a run are the same.
        c.PreviousMatches++;
        benchmark::DoNotOptimize(Serialization::ToDocument(c));
    }
    state.counters["bytes"] = static_cast<double>(Serialization::ToDocument(c).size());
}
BENCHMARK(BM_CookieToDocument);

void BM_SaveCookie(benchmark::State& state) {
    spdlog::set_level(spdlog::level::err);
    TempHome home;
    ClientContext ctx(std::make_shared<SystemClock>(), home.Folder);
    // SaveCookie takes no context argument, so the scope has to be open for as long as the loop
    // runs.
    ContextScope scope(ctx);
    CookieData c = TypicalRecord();
    for (auto _ : state) {
        c.PreviousMatches++;
        // A failed save marks the run as an error, so its time is not taken for the cost of a real
        // save.
        if (!DataAccess::SaveCookie(c)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveCookie)->Unit(benchmark::kMicrosecond);

void BM_LoadCookie(benchmark::State& state) {
    TempHome home;
    ClientContext ctx(std::make_shared<SystemClock>(), home.Folder);
    ContextScope scope(ctx);
    // The folder is new and empty; this untimed save gives the loop a full record to load.
    DataAccess::SaveCookie(TypicalRecord());
    for (auto _ : state) benchmark::DoNotOptimize(DataAccess::LoadCookie());
}
BENCHMARK(BM_LoadCookie)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kravo
