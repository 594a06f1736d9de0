#pragma once
// The sound card: an SDL audio device that pulls the mixer's stream on SDL's audio thread. Where
// no device opens (no sound card, CI, SDL_AUDIODRIVER naming a missing driver) the game runs
// silent and otherwise unchanged.
#include <string>

#include "audio/mixer.h"

namespace kravo::audio {

class AudioOutput {
public:
    static constexpr int SAMPLE_RATE = 44100;

    AudioOutput() = default;
    ~AudioOutput() { Close(); }
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the default device and starts pulling from mixer (which must outlive it). False, with
    // the reason logged, when there is no device.
    bool Open(Mixer& mixer);
    void Close();
    bool IsOpen() const { return mDevice != 0; }
    // The SDL driver in use ("pulseaudio", "dummy", "disk"...), empty when closed.
    const std::string& Driver() const { return mDriver; }

private:
    unsigned mDevice = 0;
    bool mSubsystem = false;
    std::string mDriver;
};

}  // namespace kravo::audio
