/*
 * Plays a recorded room into a RoomClient. Advance moves a millisecond clock by the time passed
 * multiplied by the speed, then hands the client the frames due by then. SeekTo only notes a
 * target, which the next Advance carries out. A seek back sets the restart flag and plays nothing
 * yet: the caller takes the flag, leaves the room and calls Advance again.
 */
#include "platform/net/replay.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/net/wire.h"

namespace kravo {

ReplaySession::ReplaySession(RoomClient& client, std::unique_ptr<recording::Reader> file, double now)
    : mClient(client), mFile(std::move(file)), mLastNow(now) {}

void ReplaySession::SetSpeed(float speed) {
    mSpeed = std::clamp(speed, MIN_SPEED, MAX_SPEED);
}

void ReplaySession::SeekTo(double seconds) {
    mSeekTarget = std::clamp(seconds, 0.0, Duration()) * 1000.0;
}

double ReplaySession::Position() const {
    return (mSeekTarget >= 0 ? mSeekTarget : mPositionMs) / 1000.0;
}

double ReplaySession::ServerTime() const {
    return (mFile->Head().StartServerMs + mPositionMs) / 1000.0;
}

bool ReplaySession::TakeRestart() {
    const bool r = mRestart;
    mRestart = false;
    return r;
}

bool ReplaySession::Advance(double now) {
    const double dt = std::max(0.0, now - mLastNow);
    mLastNow = now;
    if (mSeekTarget >= 0) {
        // Back: the room is entered again from the start and played forward to the target.
        if (mSeekTarget < mPositionMs) {
            mNext = 0;
            mRestart = true;
        }
        mPositionMs = mSeekTarget;
        mSeekTarget = -1;
        // The frames from 0 on wait for the next call, when the old room has been left.
        if (mRestart) return true;
    } else if (!mPaused) {
        // Half a second at speed 2 adds 1000 ms.
        mPositionMs = std::min(mPositionMs + dt * mSpeed * 1000.0, Duration() * 1000.0);
    }
    while (mNext < mFile->FrameCount()) {
        const recording::Frame f = mFile->At(mNext);
        if (f.TimeMs > mPositionMs + 0.001) break;  // a seek to Duration() reaches the last frame
        ++mNext;
        wire::Reader r(f.Data + 1, f.Size - 1);
        const double serverTime = (mFile->Head().StartServerMs + f.TimeMs) / 1000.0;
        if (!mClient.ApplyRoomMessage(static_cast<wire::Msg>(f.Data[0]), r, serverTime) || !r.Ok()) {
            log::Error("replay: frame {} of the recording could not be played", mNext);
            // Ends the replay: AtEnd is now true and later calls play nothing unless a seek back
            // resets mNext.
            mNext = mFile->FrameCount();
            return false;
        }
        if (!mClient.InRoom()) break;  // the recording left the room
    }
    return true;
}

}  // namespace kravo
