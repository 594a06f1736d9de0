#include "audio/music.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kravo::audio {

namespace {

constexpr float TAU = 6.28318530718f;

float Midi(int note) { return 440.0f * std::pow(2.0f, static_cast<float>(note - 69) / 12.0f); }

// A loop being written: every note that runs past the end goes on at the start, so the loop
// repeats without a seam.
class Loop {
public:
    Loop(int rate, float seconds) : mRate(rate), mSamples(static_cast<std::size_t>(seconds * static_cast<float>(rate)), 0.0f) {}

    // A note of `length` seconds from `start`: a soft attack, a hold and a release; `bright` adds
    // the octave and the fifth above (a pad), `pluck` makes it decay at once (an arpeggio).
    void Note(float start, float length, float freq, float gain, float attack, float release, float bright,
              bool pluck = false) {
        const std::size_t n = static_cast<std::size_t>((length + release) * static_cast<float>(mRate));
        const std::size_t at = static_cast<std::size_t>(start * static_cast<float>(mRate));
        for (std::size_t k = 0; k < n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(mRate);
            float env = std::min(1.0f, t / std::max(attack, 1e-3f));
            if (pluck) env *= std::exp(-t * 6.0f);
            if (t > length) env *= std::max(0.0f, 1.0f - (t - length) / std::max(release, 1e-3f));
            const float ph = TAU * freq * t;
            float s = std::sin(ph) + bright * (0.35f * std::sin(2 * ph) + 0.2f * std::sin(1.5f * ph));
            Add(at + k, s * env * gain);
        }
    }
    // A kick: a sine that falls from 110 to 45 Hz within a tenth of a second.
    void Kick(float start, float gain) {
        const std::size_t at = static_cast<std::size_t>(start * static_cast<float>(mRate));
        const std::size_t n = static_cast<std::size_t>(0.25f * static_cast<float>(mRate));
        double phase = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(mRate);
            const float f = 45.0f + 65.0f * std::exp(-t * 30.0f);
            phase += static_cast<double>(f) / mRate;
            Add(at + k, std::sin(static_cast<float>(TAU * std::fmod(phase, 1.0))) * std::exp(-t * 14.0f) * gain);
        }
    }
    // A closed hat: high-passed noise for a few hundredths of a second.
    void Hat(float start, float gain) {
        const std::size_t at = static_cast<std::size_t>(start * static_cast<float>(mRate));
        const std::size_t n = static_cast<std::size_t>(0.05f * static_cast<float>(mRate));
        float last = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(mRate);
            const float x = NextNoise();
            Add(at + k, (x - last) * 0.5f * std::exp(-t * 70.0f) * gain);
            last = x;
        }
    }
    // The loudest sample at peak, for an even level between the beds.
    std::vector<float> Done(float peak) {
        float top = 0;
        for (float x : mSamples) top = std::max(top, std::abs(x));
        if (top > 0)
            for (float& x : mSamples) x *= peak / top;
        return std::move(mSamples);
    }

private:
    void Add(std::size_t i, float v) {
        if (!mSamples.empty()) mSamples[i % mSamples.size()] += v;
    }
    float NextNoise() {
        mNoise ^= mNoise << 13;
        mNoise ^= mNoise >> 17;
        mNoise ^= mNoise << 5;
        return static_cast<float>(mNoise & 0xffff) / 32768.0f - 1.0f;
    }
    int mRate;
    std::vector<float> mSamples;
    std::uint32_t mNoise = 0x9e3779b9u;
};

struct Chord {
    int Root;                // MIDI note of the bass
    int Third, Fifth, Top;   // the pad's notes, MIDI
};

// A minor key's i - VI - III - VII: a calm turn that comes back to its start.
constexpr Chord PROGRESSION[] = {{45, 60, 64, 69}, {41, 60, 65, 69}, {48, 60, 64, 67}, {43, 59, 62, 67}};

std::vector<float> Menu(int rate) {
    // 72 beats a minute, two bars of four beats per chord.
    const float beat = 60.0f / 72.0f, bar = 4 * beat;
    Loop l(rate, 8 * bar);
    for (int c = 0; c < 4; ++c) {
        const Chord& ch = PROGRESSION[c];
        const float at = c * 2 * bar;
        for (int note : {ch.Third, ch.Fifth, ch.Top}) l.Note(at, 2 * bar - 0.4f, Midi(note), 0.16f, 0.9f, 1.2f, 0.6f);
        l.Note(at, 2 * bar - 0.3f, Midi(ch.Root), 0.28f, 0.3f, 0.8f, 0.2f);
        // A slow arpeggio over the chord, an eighth note every other beat.
        const int arp[] = {ch.Third + 12, ch.Fifth + 12, ch.Top + 12, ch.Fifth + 12};
        for (int i = 0; i < 8; ++i) l.Note(at + i * beat, beat * 0.9f, Midi(arp[i % 4]), 0.09f, 0.01f, 0.5f, 0.1f, true);
    }
    return l.Done(0.5f);
}

std::vector<float> MatchBed(int rate) {
    // 112 beats a minute, one bar per chord, twice round: drums, a driving bass, a thin pad.
    const float beat = 60.0f / 112.0f, bar = 4 * beat;
    Loop l(rate, 8 * bar);
    for (int b = 0; b < 8; ++b) {
        const Chord& ch = PROGRESSION[b % 4];
        const float at = b * bar;
        for (int note : {ch.Third, ch.Fifth}) l.Note(at, bar - 0.2f, Midi(note), 0.07f, 0.4f, 0.6f, 0.5f);
        for (int e = 0; e < 8; ++e) {
            const int note = ch.Root + ((e % 4 == 3) ? 12 : 0);
            l.Note(at + e * beat / 2, beat / 2 * 0.8f, Midi(note), 0.22f, 0.005f, 0.08f, 0.4f, true);
        }
        for (int k = 0; k < 4; ++k) {
            l.Kick(at + k * beat, k % 2 == 0 ? 0.55f : 0.4f);
            l.Hat(at + k * beat + beat / 2, 0.5f);
        }
        // Every second bar ends on a small run up the chord.
        if (b % 2 == 1)
            for (int i = 0; i < 3; ++i)
                l.Note(at + 3 * beat + i * beat / 3, beat / 3, Midi(ch.Third + 12 + 2 * i), 0.07f, 0.005f, 0.15f, 0.1f, true);
    }
    return l.Done(0.5f);
}

}  // namespace

std::vector<float> SynthesizeMusic(Music m, int sampleRate) {
    switch (m) {
        case Music::Menu: return Menu(sampleRate);
        case Music::Match: return MatchBed(sampleRate);
        default: return {};
    }
}

}  // namespace kravo::audio
