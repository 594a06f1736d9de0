#pragma once
// A room client fed from a recording instead of a server: the frames of the file reach the
// client's ApplyRoomMessage in the receive step as their time comes, as a spectator's packets
// would. Only the room client makes one (RoomClient::StartReplay).
#include <cstddef>
#include <memory>
#include <string>

#include "platform/net/recording.h"
#include "platform/net/room_client.h"

namespace kravo {

class ReplaySession final : public ReplayControls {
public:
    ReplaySession(RoomClient& client, std::unique_ptr<recording::Reader> file, double now);

    // Plays every frame due by now (the client's clock); false when a frame could not be applied
    // (the replay then stops where it is).
    bool Advance(double now);
    // The server time of the replay's position (seconds), as NetCallInfo carries it.
    double ServerTime() const;
    const recording::Header& Head() const { return mFile->Head(); }
    // A seek back needs the room left and entered again: set by Advance, done by the client.
    bool TakeRestart();

    void SetPaused(bool paused) override { mPaused = paused; }
    bool Paused() const override { return mPaused; }
    void SetSpeed(float speed) override;
    float Speed() const override { return mSpeed; }
    void SeekTo(double seconds) override;
    double Position() const override;
    double Duration() const override { return mFile->DurationSeconds(); }
    bool AtEnd() const override { return mNext >= mFile->FrameCount(); }

private:
    RoomClient& mClient;
    std::unique_ptr<recording::Reader> mFile;
    std::size_t mNext = 0;      // the next frame to play
    double mPositionMs = 0;     // the replay's clock, in the recording's milliseconds
    double mLastNow;
    double mSeekTarget = -1;    // a seek asked for, done at the next step
    bool mRestart = false;
    bool mPaused = false;
    float mSpeed = 1;
};

}  // namespace kravo
