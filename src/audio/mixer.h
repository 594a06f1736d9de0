#pragma once
// Mixes the synthesised sounds into a stereo stream: a fixed number of voices, each with its own
// volume and pan; the music bed under them, crossfading when the mood changes; master, effects
// and music volumes and mute; a log of every sound asked for (played or left out because the
// voices were taken), which tests and the scripted runs read.
//
//   Mixer m(44100);  m.Play(Sound::Coin, 0.8f, -0.3f, now);   // main thread
//   m.PlayMusic(Music::Menu);                                   // main thread, each frame
//   m.Mix(buffer, frames);                                      // audio thread
//
// Play and Mix may run on different threads.
#include <cstddef>
#include <mutex>
#include <vector>

#include "audio/music.h"
#include "audio/sounds.h"

namespace kravo::audio {

struct MixerSettings {
    float Master = 0.8f;   // 0 .. 1, everything
    float Effects = 0.8f;  // 0 .. 1, the match's sounds (UI clicks follow the master only)
    bool Muted = false;
    float Music = 0.6f;    // 0 .. 1, the music bed
};

class Mixer {
public:
    // A 200-unit fight asks for hundreds of blows a second; this many are heard at once.
    static constexpr int MAX_VOICES = 16;
    // One sound this many times at once at most, and not restarted within MIN_REPEAT seconds.
    static constexpr int MAX_SAME_SOUND = 3;
    static constexpr double MIN_REPEAT = 0.04;
    // Voices quieter than this are not worth a slot.
    static constexpr float INAUDIBLE = 0.02f;
    // A change of music fades the old bed out and the new one in over this many seconds.
    static constexpr float MUSIC_FADE = 1.5f;

    struct LogEntry {
        double At;
        Sound What;
        float Volume;  // before the settings
        float Pan;
        bool Played;
    };

    explicit Mixer(int sampleRate);

    int SampleRate() const { return mRate; }
    // Starts a sound (volume 0 .. 1, pan -1 left .. 1 right). False when it was left out.
    bool Play(Sound s, float volume, float pan, double now);
    // Adds the playing voices into interleaved stereo frames (the buffer is overwritten).
    void Mix(float* stereo, std::size_t frames);

    // The bed to play (Music::None: silence after the fade). Each bed is synthesised the first time
    // it is asked for; asking again for the playing one costs nothing.
    void PlayMusic(Music m);
    Music CurrentMusic() const;

    void SetSettings(const MixerSettings& s);
    MixerSettings Settings() const;
    int ActiveVoices() const;
    // The log so far (bounded to the last LOG_LIMIT entries).
    static constexpr std::size_t LOG_LIMIT = 20000;
    std::vector<LogEntry> Log() const;

private:
    struct Voice {
        Sound What;
        std::size_t Position = 0;
        float Left = 0, Right = 0;
        bool Effect = true;
    };
    int mRate;
    std::vector<std::vector<float>> mBank;
    mutable std::mutex mMutex;
    std::vector<Voice> mVoices;
    std::vector<double> mLastStart;
    std::vector<LogEntry> mLog;
    MixerSettings mSettings;
    // The beds by Music value, the one fading in and the one fading out, where each is.
    struct Bed {
        Music What = Music::None;
        std::size_t Position = 0;
        float Gain = 0;
    };
    std::vector<std::vector<float>> mMusic;
    Bed mIn, mOut;
};

// Volume and pan of a sound at a map point heard from the camera: full inside the middle of the
// view, fading to nothing at about twice the view's half width; panned by its side of the screen.
struct Placement {
    float Volume = 0;
    float Pan = 0;
};
Placement PlaceSound(float dx, float dy, float viewHalfWidth, float viewHalfHeight);

}  // namespace kravo::audio
