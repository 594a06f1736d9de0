// Recordings: the file format's checks, the server's recorder and the replay's controls.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/net/recording.h"
#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {

// The process id in the name keeps test processes that run at the same time apart, and clearing
// the folder first means a reused id finds no leftovers. Tests that count or list files rely on
// starting empty.
std::filesystem::path TempDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("kravo-rec-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A file that cannot be opened comes back as an empty vector, not as an error, so callers find out
// when they parse the bytes.
std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes one message the way it travels, with the type as its first byte. The frame checks below
// read that byte back through Data[0].
template <class M>
std::vector<std::uint8_t> Message(wire::Msg type, M m) {
    std::vector<std::uint8_t> out;
    wire::Put(out, type, m);
    return out;
}

// A small valid recording: the room as joined, a spawn and a call.
std::vector<std::uint8_t> SampleRecording(const std::filesystem::path& dir, const std::string& dataVersion) {
    // The frames are written at 1000, 1010 and 1500 ms against a start of 1000, so the recording
    // lasts (1500 - 1000) / 1000 = 0.5 s. The first test checks that number and the count of three
    // frames.
    recording::Header h;
    h.DataVersion = dataVersion;
    h.AppVersion = "test";
    h.Region = "eu";
    h.Room = "sample";
    h.StartServerMs = 1000;
    const auto path = dir / "sample.kravorec";
    // A sample left by an earlier call in the same folder goes first, so the bytes returned are
    // those of this call alone.
    std::filesystem::remove(path);
    recording::Writer w;
    std::string error;
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and this function
    // has to return one.
    EXPECT_TRUE(w.Open(path, h, &error)) << error;
    wire::JoinedRoom joined;
    joined.Room.Name = "sample";
    // The join is written from a spectator's side: the local id is the first spectator id, while
    // the master and only player is 1.
    joined.LocalId = wire::FIRST_SPECTATOR_ID;
    joined.MasterId = 1;
    joined.Players = {{1, "ann"}};
    auto j = Message(wire::Msg::JoinedRoom, joined);
    w.Write(1000, 0, j.data(), j.size());
    auto s = Message(wire::Msg::Spawned, wire::Spawn<NetArgs>{1001, "Unit", 1, 2, 0, {std::string("lord")}});
    w.Write(1010, 0, s.data(), s.size());
    auto c = Message(wire::Msg::CallFrom, wire::CallFrom<NetArgs>{1, 1001, 0xFFFF, "Note", {std::int32_t(5)}});
    w.Write(1500, 0, c.data(), c.size());
    // Closed before the file is read back, so that the writer has finished with it and the bytes
    // are complete.
    w.Close();
    return ReadAll(path);
}

// A client fed from recordings on a clock the test moves, logging what reaches its objects.
struct ReplayClient {
    // Time moves only when StepFor advances this clock, so replay positions can be checked against
    // exact amounts of client time.
    std::shared_ptr<ManualClock> Clock = std::make_shared<ManualClock>();
    std::unique_ptr<ClientContext> Ctx;
    // Owned by Ctx and valid as long as it is.
    RoomClient* Net = nullptr;
    // Never cleared, not even when a replay seeks back, so counts taken from it add up over the
    // whole test.
    std::vector<std::string> Log;
    int Joined = 0, Left = 0;
    // The callbacks capture this, so a ReplayClient has to stay where it was built and must not be
    // moved.
    ReplayClient() {
        Ctx = std::make_unique<ClientContext>(Clock, std::filesystem::temp_directory_path() / "kravo-rec-replay");
        Net = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Net->OnJoinedRoom.Subscribe([this] { ++Joined; });
        Net->OnLeftRoom.Subscribe([this] { ++Left; });
        Net->RegisterFactory("Unit", [this](const SpawnInfo& info) -> NetView* {
            auto* u = Ctx->GetScene().Spawn<Unit>();
            Log.push_back("spawn " + std::to_string(info.ViewId));
            u->View.On("Note", [this](const NetArgs& args, const NetCallInfo& i) {
                Log.push_back("call " + std::to_string(i.View->ViewId()) + " from " + std::to_string(i.Sender) + " " +
                              ToString(args));
            });
            return &u->View;
        });
    }
    // Advances first and steps second, so each step sees the new time. StepFor(0.05) is exactly
    // one step and StepFor(0.1) is two.
    void StepFor(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            Clock->Advance(0.05);
            Ctx->Step();
        }
    }
    // rfind with position 0 matches at the start of the line only, which makes it a prefix test:
    // "call 1001 from 1 (int 5)" counts and "spawn 1001" does not.
    int Calls() const {
        return static_cast<int>(std::count_if(Log.begin(), Log.end(), [](auto& l) { return l.rfind("call", 0) == 0; }));
    }
};

}  // namespace

// Whatever a file holds, the reader answers with a clear reason or a recording, never a crash
// and never an allocation from a count it was not given the bytes for.
TEST(Recording, ABrokenOrHostileFileIsRefusedWithItsReason) {
    // The untouched sample has to parse first. Otherwise the refusals below could come from a bad
    // sample and not from the damage done to it.
    const auto dir = TempDir("broken");
    const auto good = SampleRecording(dir, "v");
    recording::Reader ok;
    std::string error;
    ASSERT_TRUE(ok.Parse(good, &error)) << error;
    ASSERT_EQ(ok.FrameCount(), 3u);
    EXPECT_DOUBLE_EQ(ok.DurationSeconds(), 0.5);
    // Magic, format, four texts ("v", "test", "eu", "sample") with their lengths, start times.
    const std::size_t header = 8 + 2 + (2 + 1) + (2 + 4) + (2 + 2) + (2 + 6) + 8 + 4;

    // The header adds up to 8 + 2 + 3 + 6 + 4 + 8 + 8 + 4 = 43 bytes. Keeping exactly those makes
    // the reader accept the header and fail on the frames that follow. A change to the header's
    // layout or to the sample's texts has to change that sum too.
    auto with = [&](std::vector<std::uint8_t> frame) {
        auto bytes = std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(header));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return bytes;
    };
    auto join = Message(wire::Msg::JoinedRoom, wire::JoinedRoom{});
    // A frame is a time of 0, then the size shifted left by one, then the message. The size gets a
    // single byte here, so this only suits short messages: the 13 bytes of hugeArray give 26.
    auto framed = [](std::vector<std::uint8_t> m) {
        std::vector<std::uint8_t> f{0, static_cast<std::uint8_t>(m.size() << 1)};
        f.insert(f.end(), m.begin(), m.end());
        return f;
    };
    std::vector<std::uint8_t> joinFrame = framed(join);
    // A reader refuses a file whose first frame is not the join, so a fault inside a later message
    // can only be reached behind a valid one.
    auto after = [&](std::vector<std::uint8_t> more) {
        auto f = joinFrame;
        f.insert(f.end(), more.begin(), more.end());
        return f;
    };
    std::vector<std::uint8_t> otherFormat = good;
    // Byte 8 is the first after the eight of the magic, the low byte of the format number. The
    // expected text therefore names format 9.
    otherFormat[8] = 9;
    std::vector<std::uint8_t> hello = Message(wire::Msg::Hello, wire::Hello{});
    std::vector<std::uint8_t> longCall = Message(wire::Msg::CallFrom, wire::CallFrom<NetArgs>{1, 1001, 0xFFFF, "Note", {}});
    longCall.push_back(0);  // a byte after the message's end
    // Ends in an array count of 65535 with no element bytes behind it, so the reader has to
    // compare the count with what is left before it makes room for the elements.
    std::vector<std::uint8_t> hugeArray{static_cast<std::uint8_t>(wire::Msg::CallFrom), 1, 0, 0xE9, 3, 0, 0, 0, 0, 1, 8, 0xFF, 0xFF};
    // Its last byte is a 2 in the place of a bool.
    std::vector<std::uint8_t> badBool{static_cast<std::uint8_t>(wire::Msg::CallFrom), 1, 0, 0xE9, 3, 0, 0, 0, 0, 1, 1, 2};

    struct Case {
        const char* What;
        std::vector<std::uint8_t> Bytes;
        // A part of the reason, not the whole text, so the wording around it may change without
        // touching the table.
        const char* Says;
    };
    // The cut at 20 bytes falls inside the 43-byte header, while end() - 3 takes the last three
    // bytes off the final call and leaves its frame header whole. That is why one case expects a
    // complaint about the header and the other about a message.
    const std::vector<Case> cases = {
        {"empty file", {}, "not a recording"},
        {"another magic", {'K', 'R', 'A', 'V', 'O', 'R', 'E', 'X', 1, 0}, "not a recording"},
        {"another format", otherFormat, "recording format 9"},
        {"header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "header"},
        {"no frame", with({}), "without a single message"},
        {"frame header cut", with({0}), "frame header"},
        {"a time varint of six bytes", with({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 2, 70}), "frame header"},
        {"message cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 3), "truncated message"},
        {"an empty message", with({0, 0}), "a message of 0 bytes"},
        {"a message larger than any packet", with({0, 0xFF, 0xFF, 0x07}), "bytes"},
        {"a client's message", with(framed(hello)), "never receives"},
        {"a first frame that is not the join", with(framed(Message(wire::Msg::Destroyed, wire::ViewOnly{5}))), "starts with the room"},
        {"bytes after a message", with(after(framed(longCall))), "bytes after its end"},
        {"an array count beyond the message", with(after(framed(hugeArray))), "malformed"},
        {"a bool that is neither 0 nor 1", with(after(framed(badBool))), "malformed"},
    };
    for (const Case& c : cases) {
        recording::Reader r;
        std::string why;
        EXPECT_FALSE(r.Parse(c.Bytes, &why)) << c.What;
        EXPECT_NE(why.find(c.Says), std::string::npos) << c.What << ": " << why;
    }

    // And bytes changed at random (a fixed seed): an answer every time, good or refused.
    std::mt19937 rng(35);
    // Counted because a change can hit a harmless byte, such as a letter of the room name, and
    // leave a file that still parses. Not every round has to end in a refusal.
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        auto bytes = good;
        // One to four changes. Two may land on the same byte, and a change may write the value
        // already there.
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < changes; ++k) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // About one file in four is also cut, to between 0 and size - 1 bytes. This comes after
        // the changes because a cut to 0 would leave nothing to take the modulo of.
        if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
        recording::Reader r;
        std::string why;
        if (!r.Parse(std::move(bytes), &why)) {
            ++refused;
            EXPECT_FALSE(why.empty());
        }
    }
    // Keeps the loop meaningful: a reader that accepted nearly everything would pass the check
    // inside it without ever giving a reason.
    EXPECT_GT(refused, 1000);
    std::filesystem::remove_all(dir);
}

TEST(Recording, ARecordingOfOtherGameDataIsRefusedWithAClearMessage) {
    const auto dir = TempDir("version");
    // The returned bytes are not needed, only the file it leaves in the folder.
    SampleRecording(dir, "0123456789abcdef");
    ReplayClient c;
    std::string error;
    EXPECT_FALSE(c.Net->StartReplay((dir / "sample.kravorec").string(), &error));
    // Both versions have to be in the message, the file's and the one this build runs with, so
    // that a player can tell which side is out of step.
    EXPECT_NE(error.find("game data version 0123456789abcdef"), std::string::npos) << error;
    EXPECT_NE(error.find(recording::DataVersion()), std::string::npos) << error;
    // A refused file must leave the client as it was, which also lets the next attempt start from
    // the same state.
    EXPECT_FALSE(c.Net->IsReplaying());
    EXPECT_FALSE(c.Net->StartReplay((dir / "missing.kravorec").string(), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(Recording, FileNamesFromRoomNamesStayInTheFolder) {
    // The names try a climb out of the folder, an absolute path, a hidden file, nothing at all, a
    // backslash with a space and a newline, and 200 characters against a limit of 80.
    for (const std::string& name : std::vector<std::string>{"../../etc/passwd", "/abs", ".hidden", "", "a b\\c\n", std::string(200, 'x')}) {
        const std::string file = recording::FileName(name, 1, 0);
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
        EXPECT_NE(file.front(), '.') << file;
        EXPECT_LE(file.size(), 80u) << file;
        // filename() returns the whole string only if the platform finds no folder part in it.
        EXPECT_EQ(std::filesystem::path(file).filename().string(), file);
    }
    // Replacing the slash with an underscore would turn both into a_b, and at equal times one
    // room's file would then take the other's name. The file name has to carry something more that
    // tells them apart.
    EXPECT_NE(recording::FileName("a/b", 1, 0), recording::FileName("a_b", 1, 0)) << "names never meet";
}

// The server records a room as its spectator sees it, in files it rotates within their bounds;
// every file replays on its own.
TEST(Recording, TheServerRecordsEveryRoomInBoundedFilesThatEachReplay) {
    const auto dir = TempDir("server");
    RoomServerConfig config = Rig::TestConfig();
    config.Recording.Directory = dir.string();
    // The calls below carry 120 x 60 = 7200 characters of text alone, more than one file of 4000
    // bytes can hold, so at least one rotation is certain.
    config.Recording.MaxFileBytes = 4000;
    config.Recording.MaxTotalBytes = 12000;
    Rig rig(config);
    Player& a = rig.Add("ann");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Create(a, "recorded/../room"));
    NetView* v = a.Net->Spawn("Unit", {1, 2}, 0, {std::string("lord")});
    for (int i = 0; i < 120; ++i) {
        v->Rpc("Note", RpcTarget::Others, std::int32_t(i), std::string(60, 'n'));
        rig.Round();
    }
    rig.Settle();
    a.Net->LeaveRoom();
    // The files are read only after the server has dropped the room, when nothing more is recorded
    // into them.
    ASSERT_TRUE(rig.Until([&] { return rig.Server.Stats().Rooms == 0; }));

    std::vector<std::filesystem::path> files;
    std::uintmax_t total = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        files.push_back(e.path());
        total += e.file_size();
    }
    ASSERT_GE(files.size(), 2u) << "rotated";
    // One file's worth is allowed on top of the total: 12000 + 4000 = 16000 bytes.
    EXPECT_LE(total, config.Recording.MaxTotalBytes + config.Recording.MaxFileBytes) << "the oldest were deleted";
    for (const auto& f : files) {
        EXPECT_EQ(f.parent_path(), dir) << f;
        recording::Reader r;
        std::string error;
        ASSERT_TRUE(r.Open(f, &error)) << error;
        // The header keeps the room's name as the player typed it. Only the file name is altered,
        // which the check on the parent folder above confirms.
        EXPECT_EQ(r.Head().Room, "recorded/../room");
        EXPECT_EQ(r.Head().DataVersion, recording::DataVersion());
        // The 200 bytes of slack leave room for a frame that carries a file past its limit.
        EXPECT_LE(std::filesystem::file_size(f), config.Recording.MaxFileBytes + 200);
        // Each file starts as a spectator's join does: the room, then its live object.
        ASSERT_GE(r.FrameCount(), 2u);
        EXPECT_EQ(r.At(1).Data[0], static_cast<std::uint8_t>(wire::Msg::Spawned));
    }
    std::filesystem::remove_all(dir);
}

// The replay: the same receive step as a live spectator, with pause, speed and seeking.
TEST(Recording, AReplayPausesChangesSpeedAndSeeksBothWays) {
    const auto dir = TempDir("replay");
    RoomServerConfig config = Rig::TestConfig();
    config.Recording.Directory = dir.string();
    {
        // The rig lives in this block alone, so the server and its player are gone before the
        // replay begins and nothing live can add to the log.
        Rig rig(config);
        Player& a = rig.Add("ann");
        ASSERT_TRUE(rig.Connect(a));
        ASSERT_TRUE(rig.Create(a, "timed"));
        NetView* v = a.Net->Spawn("Unit", {1, 2}, 0, {std::string("lord")});
        // One call every 0.1 s for two seconds, on the wall clock.
        for (int i = 0; i < 20; ++i) {
            v->Rpc("Note", RpcTarget::All, std::int32_t(i));
            // The condition never holds, so Until simply runs rounds for 0.1 s. Twenty turns place
            // the calls at about 0 to 1.9 s, which is why the duration is expected to exceed 1.7.
            rig.Until([] { return false; }, 0.1);
        }
        rig.Settle();
        a.Net->LeaveRoom();
        ASSERT_TRUE(rig.Until([&] { return rig.Server.Stats().Rooms == 0; }));
    }
    auto it = std::filesystem::directory_iterator(dir);
    ASSERT_NE(it, std::filesystem::directory_iterator());
    // One file is replayed and all 20 calls are later counted from it, so the default limits have
    // to keep this short room in a single file.
    const auto file = it->path();

    ReplayClient c;
    std::string error;
    ASSERT_TRUE(c.Net->StartReplay(file.string(), &error)) << error;
    ReplayControls* r = c.Net->Replay();
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->Duration(), 1.7);
    c.StepFor(0.1);
    ASSERT_TRUE(c.Net->InRoom());
    EXPECT_TRUE(c.Net->IsSpectator());
    EXPECT_FALSE(c.Net->IsMasterClient());
    EXPECT_EQ(c.Log.front(), "spawn 1001");
    EXPECT_EQ(c.Net->Spawn("Unit", {0, 0}, 0, {}), nullptr) << "a replay spawns nothing";

    r->SetPaused(true);
    const int paused = c.Calls();
    c.StepFor(1.0);
    EXPECT_EQ(c.Calls(), paused);
    r->SetPaused(false);
    // A speed above the limit is cut down to MAX_SPEED and not refused.
    r->SetSpeed(100);
    EXPECT_EQ(r->Speed(), ReplayControls::MAX_SPEED);
    const double before = r->Position();
    // Two steps of 0.05 s at eight times the speed move the position by 0.8 s. The tolerance of
    // 0.06 is less than one such step, which moves it by 0.4.
    c.StepFor(0.1);
    EXPECT_NEAR(r->Position() - before, 0.8, 0.06) << "eight times the clock";
    r->SetSpeed(1);

    r->SeekTo(r->Duration());
    // The seek is checked after one step of the client. The total of 20 includes the calls played
    // before it, so none may be skipped or delivered twice.
    c.StepFor(0.05);
    EXPECT_TRUE(r->AtEnd());
    EXPECT_EQ(c.Calls(), 20) << "a seek forward plays everything up to it";
    EXPECT_EQ(c.Log.back(), "call 1001 from 1 (int 19)");

    // Going back means leaving the room, joining again and playing from the start up to the
    // target, hence one leave and a second join. The step that follows adds its own 0.05 s, which
    // gives 0.55.
    r->SeekTo(0.5);
    c.StepFor(0.05);
    EXPECT_EQ(c.Left, 1);
    EXPECT_EQ(c.Joined, 2) << "a seek back enters the room again";
    EXPECT_NEAR(r->Position(), 0.55, 0.06);
    // The log still holds the 20 calls of the first pass. At one call every 0.1 s, about five or
    // six lie before 0.55 s, and the bounds of 1 and 10 leave room for uneven recording times.
    const int replayed = c.Calls() - 20;
    EXPECT_GT(replayed, 1);
    EXPECT_LT(replayed, 10) << "only what was before the target";
    c.Net->StopReplay();
    EXPECT_FALSE(c.Net->InRoom());
    EXPECT_EQ(c.Net->Replay(), nullptr);
    std::filesystem::remove_all(dir);
}
