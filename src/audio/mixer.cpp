/*
 * Sound requests from the game turn into voices with fixed left and right gains, and the audio
 * callback later sums those voices and the music into a stereo buffer. Play decides under the lock
 * whether a request gets a voice; Mix advances each voice and drops it once its samples run out.
 * PlayMusic only swaps the two bed records, and Mix moves their gains frame by frame. One mutex
 * guards voices, beds, settings and log, so work done while holding it delays the audio thread.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>

namespace kravo::audio {

// The start times lie far in the past so that the first request for a sound passes the MIN_REPEAT
// test. mMusic has one slot per Music value, and the one for None stays empty.
Mixer::Mixer(int sampleRate)
    : mRate(sampleRate), mBank(SynthesizeBank(sampleRate)), mLastStart(SOUND_COUNT, -1e9), mMusic(3) {
    mVoices.reserve(MAX_VOICES);
}

void Mixer::PlayMusic(Music m) {
    const auto i = static_cast<std::size_t>(m);
    if (i >= mMusic.size()) return;
    {
        std::lock_guard lock(mMutex);
        if (mIn.What == m) return;
    }
    // Composed outside the lock: the audio thread plays on meanwhile.
    std::vector<float> bed;
    bool needed = false;
    {
        std::lock_guard lock(mMutex);
        needed = m != Music::None && mMusic[i].empty();
    }
    if (needed) bed = SynthesizeMusic(m, mRate);
    std::lock_guard lock(mMutex);
    // The lock was released during synthesis, so the slot is tested again before it is filled.
    if (needed && mMusic[i].empty()) mMusic[i] = std::move(bed);
    // The bed playing fades out from where it is; the new one starts at its beginning (or, when it
    // is the one that was fading out, comes back from where it was).
    Bed next{m, 0, 0};
    if (mOut.What == m) next = mOut;
    mOut = mIn;
    mIn = next;
}

Music Mixer::CurrentMusic() const {
    std::lock_guard lock(mMutex);
    return mIn.What;
}

bool Mixer::Play(Sound s, float volume, float pan, double now) {
    const int i = static_cast<int>(s);
    if (i < 0 || i >= SOUND_COUNT) return false;
    volume = std::clamp(volume, 0.0f, 1.0f);
    pan = std::clamp(pan, -1.0f, 1.0f);
    std::lock_guard lock(mMutex);
    auto log = [&](bool played) {
        // Dropping a quarter at once (5000 of 20000 entries) means the costly shift happens once
        // per 5000 requests, not on each one.
        if (mLog.size() >= LOG_LIMIT) mLog.erase(mLog.begin(), mLog.begin() + LOG_LIMIT / 4);
        mLog.push_back({now, s, volume, pan, played});
        return played;
    };
    if (volume < INAUDIBLE || mBank[i].empty()) return log(false);
    const int same = static_cast<int>(std::count_if(mVoices.begin(), mVoices.end(), [&](const Voice& v) { return v.What == s; }));
    if (same >= MAX_SAME_SOUND || now - mLastStart[i] < MIN_REPEAT) return log(false);
    // Constant-power pan.
    const float angle = (pan + 1) * 0.25f * 3.14159265f;
    // Pan -1 gives angle 0, all left; pan 0 gives a quarter of pi, about 0.707 in each ear. The
    // squares of the two gains add up to volume squared.
    Voice v{s, 0, volume * std::cos(angle), volume * std::sin(angle), s != Sound::Click};
    if (static_cast<int>(mVoices.size()) >= MAX_VOICES) {
        // Full: the new sound takes the quietest voice's place if it is louder.
        auto quietest = std::min_element(mVoices.begin(), mVoices.end(), [](const Voice& a, const Voice& b) {
            return a.Left + a.Right < b.Left + b.Right;
        });
        if (quietest->Left + quietest->Right >= v.Left + v.Right) return log(false);
        *quietest = v;
    } else {
        mVoices.push_back(v);
    }
    // Only a started sound sets the time, so refused requests do not lengthen the wait.
    mLastStart[i] = now;
    return log(true);
}

void Mixer::Mix(float* stereo, std::size_t frames) {
    std::fill(stereo, stereo + frames * 2, 0.0f);
    std::lock_guard lock(mMutex);
    const float master = mSettings.Muted ? 0.0f : mSettings.Master;
    const float effects = master * mSettings.Effects;
    for (Voice& v : mVoices) {
        const std::vector<float>& data = mBank[static_cast<std::size_t>(v.What)];
        const float g = v.Effect ? effects : master;
        // The unsigned subtraction cannot wrap: Play refuses empty sounds, and finished voices are
        // erased below before the next call.
        const std::size_t n = std::min(frames, data.size() - v.Position);
        for (std::size_t k = 0; k < n; ++k) {
            const float x = data[v.Position + k] * g;
            stereo[2 * k] += x * v.Left;
            stereo[2 * k + 1] += x * v.Right;
        }
        v.Position += n;
    }
    std::erase_if(mVoices, [&](const Voice& v) { return v.Position >= mBank[static_cast<std::size_t>(v.What)].size(); });
    // The bed, the same in both ears, under the effects.
    const float music = master * mSettings.Music;
    // Gain change per frame, so the fade does not depend on buffer size: at 44100 Hz it is
    // 1/66150.
    const float step = 1.0f / (MUSIC_FADE * static_cast<float>(mRate));
    for (Bed* bed : {&mIn, &mOut}) {
        const std::vector<float>& data = mMusic[static_cast<std::size_t>(bed->What)];
        const bool in = bed == &mIn;
        for (std::size_t k = 0; k < frames; ++k) {
            bed->Gain = in ? std::min(1.0f, bed->Gain + step) : std::max(0.0f, bed->Gain - step);
            // Tested after the gain moves, so a fade to or from silence still runs its course.
            if (data.empty()) continue;
            const float x = data[bed->Position] * bed->Gain * music;
            stereo[2 * k] += x;
            stereo[2 * k + 1] += x;
            if (++bed->Position >= data.size()) bed->Position = 0;
        }
    }
    if (mOut.Gain <= 0) mOut = Bed{};
    // Many voices at once must not wrap around: a soft limit.
    for (std::size_t k = 0; k < frames * 2; ++k) stereo[k] = std::tanh(stereo[k]);
}

void Mixer::SetSettings(const MixerSettings& s) {
    std::lock_guard lock(mMutex);
    mSettings = {std::clamp(s.Master, 0.0f, 1.0f), std::clamp(s.Effects, 0.0f, 1.0f), s.Muted,
                 std::clamp(s.Music, 0.0f, 1.0f)};
}

MixerSettings Mixer::Settings() const {
    std::lock_guard lock(mMutex);
    return mSettings;
}

int Mixer::ActiveVoices() const {
    std::lock_guard lock(mMutex);
    return static_cast<int>(mVoices.size());
}

std::vector<Mixer::LogEntry> Mixer::Log() const {
    std::lock_guard lock(mMutex);
    return mLog;
}

Placement PlaceSound(float dx, float dy, float viewHalfWidth, float viewHalfHeight) {
    const float hw = std::max(viewHalfWidth, 0.1f), hh = std::max(viewHalfHeight, 0.1f);
    // Distance in view half-sizes: 1 is the edge of the screen.
    const float r = std::sqrt((dx / hw) * (dx / hw) + (dy / hh) * (dy / hh));
    Placement p;
    // Full volume up to r = 0.5, about 0.67 at r = 1, zero from r = 2.
    p.Volume = r <= 0.5f ? 1.0f : std::max(0.0f, 1.0f - (r - 0.5f) / 1.5f);
    p.Pan = std::clamp(dx / hw, -1.0f, 1.0f) * 0.8f;
    return p;
}

}  // namespace kravo::audio
