#pragma once
// kravo-rooms --record DIR: one recording per room (src/platform/net/recording.h) of what a
// spectator of it receives. A file that reaches MaxFileBytes is closed and the room goes on in a
// new one that starts as a spectator's join does, so every file replays on its own; the oldest
// recordings of the folder are deleted while the folder would pass MaxTotalBytes.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/recording.h"

namespace kravo {

struct RecorderConfig {
    std::string Directory;                   // empty: no recording
    std::uint64_t MaxFileBytes = 64u << 20;  // one file of a room
    std::uint64_t MaxTotalBytes = 1u << 30;  // every recording in the folder
    double FlushSeconds = 1;                 // what a crash can lose
};

class RoomRecorder {
public:
    // Opens the room's next file; Ok() says whether it could.
    RoomRecorder(const RecorderConfig& config, recording::Header header);
    bool Ok() const { return mWriter.IsOpen(); }
    void Write(std::uint32_t serverMs, std::uint8_t channel, const std::uint8_t* data, std::size_t size);
    // The file is as large as it may be: the room goes on in a new one.
    bool Full() const { return mWriter.Bytes() >= mConfig->MaxFileBytes; }
    void FlushIfDue(double now);
    const std::filesystem::path& Path() const { return mWriter.Path(); }

private:
    // Deletes the oldest recordings until room is left for one more full file.
    void KeepWithinBudget() const;
    const RecorderConfig* mConfig;
    recording::Writer mWriter;
    double mLastFlush = 0;
};

}  // namespace kravo
