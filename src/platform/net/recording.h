#pragma once
// Recordings of a room: every message the room service delivers to a spectator, with its server
// time, in a compact file of our own (docs/PROTOCOL.md, "Recordings"). kravo-rooms --record writes
// them for every room, a player's client for the room it plays in; the room client replays them
// through its own receive step.
//
//   recording::Writer w;  w.Open(path, header, &error);  w.Write(serverMs, channel, bytes, n);
//   recording::Reader r;  if (!r.Open(path, &error)) ...;  for (i < r.FrameCount()) r.At(i);
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kravo::recording {

inline constexpr char MAGIC[8] = {'K', 'R', 'A', 'V', 'O', 'R', 'E', 'C'};
inline constexpr std::uint16_t FORMAT_VERSION = 1;
inline constexpr const char* FILE_EXTENSION = ".kravorec";
// A reader refuses a larger file before reading it: a recording is loaded whole.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 256u << 20;

struct Header {
    std::string DataVersion;  // DataVersion() of the recording process
    std::string AppVersion, Region, Room;
    std::int64_t StartedUnixMs = 0;
    std::uint32_t StartServerMs = 0;  // the server time of the first frame's clock
};

struct Frame {
    std::uint32_t TimeMs = 0;  // since the recording started
    std::uint8_t Channel = 0;
    const std::uint8_t* Data = nullptr;  // one server message: type byte and fields
    std::size_t Size = 0;
};

// The game data this process runs with, as a short hex digest of every file of the data folder
// that changes the game (the service settings under net/ and the notes do not).
std::string DataVersion();
// A recording made with other game data would replay another game: refused with the reason.
bool SameDataVersion(const Header& header, std::string* error);

// A file name for a room's recording: letters, digits, '-' and '_' of the room name (at most 40),
// a digest of the whole name so that different names never meet, the start time and a counter.
std::string FileName(const std::string& roomName, std::int64_t unixMs, int counter);

class Writer {
public:
    Writer() = default;
    ~Writer() { Close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates the file (never over an existing one) and writes the header.
    bool Open(const std::filesystem::path& path, const Header& header, std::string* error);
    // One message as delivered at serverMs (server time in ms, as in a packet's header).
    void Write(std::uint32_t serverMs, std::uint8_t channel, const std::uint8_t* data, std::size_t size);
    void Flush();
    void Close();
    bool IsOpen() const { return mFile != nullptr; }
    std::uint64_t Bytes() const { return mBytes; }
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::FILE* mFile = nullptr;
    std::filesystem::path mPath;
    std::uint32_t mStartMs = 0, mLastMs = 0;
    std::uint64_t mBytes = 0;
    std::vector<std::uint8_t> mScratch;
};

class Reader {
public:
    // Reads and checks the whole file: the header, every frame's framing and every message (a
    // room message of the wire format, read to its end); false with the reason.
    bool Open(const std::filesystem::path& path, std::string* error);
    bool Parse(std::vector<std::uint8_t> bytes, std::string* error);

    const Header& Head() const { return mHeader; }
    std::size_t FrameCount() const { return mFrames.size(); }
    Frame At(std::size_t i) const;
    double DurationSeconds() const { return mFrames.empty() ? 0 : mFrames.back().TimeMs / 1000.0; }

private:
    struct Index {
        std::uint32_t TimeMs;
        std::uint8_t Channel;
        std::uint32_t Offset, Size;
    };
    std::vector<std::uint8_t> mBytes;
    Header mHeader;
    std::vector<Index> mFrames;
};

}  // namespace kravo::recording
