/*
 * Computes the waveform of each sound effect in code. SynthesizeBank calls Make once per Sound,
 * and Make describes the sound as a chain of Tone and Noise calls on a fresh Builder. Each call
 * adds its layer to the same buffer, so layers may overlap in time. Done ends the chain by
 * levelling the buffer, fading its tail and handing it over.
 */
#include "audio/sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace kravo::audio {

namespace {

constexpr float TAU = 6.28318530718f;

// A small synthesiser: each sound is a sum of voices written into one buffer.
class Builder {
public:
    // At least one sample long, so a built sound is never empty. At 44100 Hz, 0.05 s comes to
    // about 2205 samples.
    Builder(int rate, float seconds)
        : mRate(rate), mSamples(static_cast<std::size_t>(std::max(1.0f, seconds * static_cast<float>(rate))), 0.0f) {}

    float Seconds() const { return static_cast<float>(mSamples.size()) / static_cast<float>(mRate); }

    // A tone from start for length seconds; frequency may glide from f0 to f1; envelope: attack
    // then exponential decay of the given rate.
    Builder& Tone(float start, float length, float f0, float f1, float gain, float attack, float decay,
                  float shape = 0) {
        // Phase is counted in turns and summed sample by sample, which keeps a glide smooth.
        // Multiplying the current frequency by the time instead would make the pitch overshoot f1.
        double phase = 0;
        ForRange(start, length, [&](std::size_t i, float t) {
            // The glide is linear in Hz: from 1800 to 1200 it passes 1500 halfway.
            const float f = f0 + (f1 - f0) * (t / length);
            phase += static_cast<double>(f) / mRate;
            // Only the fraction of a turn goes into the sine, so the argument stays small and
            // float precision holds.
            float s = std::sin(static_cast<float>(TAU * std::fmod(phase, 1.0)));
            // Dividing by the value at s = 1 keeps the peak at 1 while the middle is lifted: with
            // shape 0.5, a sample of 0.5 becomes tanh(1.5) / tanh(3), about 0.91.
            if (shape > 0) s = std::tanh(s * (1 + shape * 4)) / std::tanh(1 + shape * 4);  // harder edges
            mSamples[i] += s * gain * Envelope(t, attack, decay);
        });
        return *this;
    }
    // Noise through a one-pole low-pass (cutoff 0..1 of the band, may glide).
    Builder& Noise(float start, float length, float cut0, float cut1, float gain, float attack, float decay) {
        float y = 0;
        ForRange(start, length, [&](std::size_t i, float t) {
            // The upper bound keeps the filter from overshooting its input; the lower one keeps it
            // moving at all.
            const float c = std::clamp(cut0 + (cut1 - cut0) * (t / length), 0.001f, 1.0f);
            // Moves y a share c of the way to the new noise value: c = 1 passes the noise
            // unchanged, a small c leaves a dull rumble that is also quieter.
            y += c * (NextNoise() - y);
            mSamples[i] += y * gain * Envelope(t, attack, decay);
        });
        return *this;
    }
    // Must be the last call, since it moves the buffer out. Because of the levelling, the gains in
    // Make only matter relative to each other within one sound.
    std::vector<float> Done() {
        // Each sound peaks at the same level; the mixer sets the loudness.
        float peak = 0;
        for (float s : mSamples) peak = std::max(peak, std::abs(s));
        // A silent buffer is left alone; scaling it would divide by zero.
        if (peak > 0)
            for (float& s : mSamples) s *= 0.8f / peak;
        // A few milliseconds of fade at the end: no click when the voice stops.
        const std::size_t fade = std::min<std::size_t>(mSamples.size(), static_cast<std::size_t>(mRate / 200));
        // Runs backwards from the end: k = 0 sets the last sample to 0, and k = 219 scales by
        // 219/220.
        for (std::size_t k = 0; k < fade; ++k) mSamples[mSamples.size() - 1 - k] *= static_cast<float>(k) / fade;
        return std::move(mSamples);
    }

private:
    static float Envelope(float t, float attack, float decay) {
        // Rises linearly to 1 over the attack. An attack of 0 starts at full level and must skip
        // the division.
        const float a = attack > 0 ? std::min(1.0f, t / attack) : 1.0f;
        // Decay counts per second from the end of the attack: with a rate of 10 the level is down
        // to about 0.37 after 0.1 s.
        return a * std::exp(-decay * std::max(0.0f, t - attack));
    }
    void ForRange(float start, float length, const std::function<void(std::size_t, float)>& fn) {
        const auto first = static_cast<std::size_t>(std::max(0.0f, start) * mRate);
        const auto count = static_cast<std::size_t>(length * mRate);
        // A layer that reaches past the buffer is cut off there. The callback gets the time since
        // the layer's start, not since the start of the sound.
        for (std::size_t k = 0; k < count && first + k < mSamples.size(); ++k)
            fn(first + k, static_cast<float>(k) / static_cast<float>(mRate));
    }
    float NextNoise() {
        // Relies on unsigned 32-bit wraparound. The state belongs to the Builder, so each sound
        // starts from the same noise and editing one sound leaves the others unchanged.
        mNoise = mNoise * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; divided by 2^23 they span 0 to just under 2, then
        // shift to -1 to just under 1.
        return static_cast<float>(mNoise >> 8) / static_cast<float>(1 << 23) - 1.0f;
    }

    int mRate;
    std::vector<float> mSamples;
    std::uint32_t mNoise = 0x2545f491u;
};

// Both layer calls take start, length, two glide ends, gain, attack and decay. Times are in
// seconds; the glide ends are Hz for Tone and a 0 to 1 cutoff for Noise. The Builder's own length
// has to cover the latest start plus length, or the tail is lost.
std::vector<float> Make(Sound s, int r) {
    switch (s) {
        case Sound::Click:
            return Builder(r, 0.05f).Tone(0, 0.05f, 1800, 1200, 0.6f, 0.001f, 90).Noise(0, 0.01f, 0.6f, 0.6f, 0.3f, 0, 300).Done();
        case Sound::SwordHit:
            return Builder(r, 0.22f)
                .Noise(0, 0.05f, 0.9f, 0.3f, 0.7f, 0, 60)
                .Tone(0, 0.22f, 2400, 2300, 0.35f, 0.001f, 18)
                .Tone(0, 0.22f, 3710, 3650, 0.2f, 0.001f, 24)
                .Done();
        case Sound::MaceHit:
            return Builder(r, 0.25f)
                .Noise(0, 0.08f, 0.5f, 0.1f, 0.8f, 0, 40)
                .Tone(0, 0.25f, 900, 820, 0.35f, 0.001f, 16)
                .Tone(0, 0.2f, 160, 110, 0.5f, 0.002f, 25)
                .Done();
        case Sound::Thump:
            return Builder(r, 0.35f).Tone(0, 0.35f, 120, 45, 0.9f, 0.003f, 10, 0.5f).Noise(0, 0.12f, 0.2f, 0.05f, 0.6f, 0, 25).Done();
        case Sound::ArrowShot:
            return Builder(r, 0.2f).Noise(0, 0.2f, 0.05f, 0.5f, 0.8f, 0.03f, 20).Tone(0, 0.04f, 300, 200, 0.3f, 0, 80).Done();
        case Sound::BoltShot:
            return Builder(r, 0.3f).Tone(0, 0.06f, 220, 90, 0.8f, 0, 40, 0.6f).Noise(0.02f, 0.28f, 0.3f, 0.05f, 0.5f, 0.02f, 12).Done();
        case Sound::EnergyBall:
            // The two close tones beat against each other, 7 times a second at first and 20 at the
            // end, which makes the sound shimmer.
            return Builder(r, 0.4f)
                .Tone(0, 0.4f, 500, 1400, 0.6f, 0.01f, 6)
                .Tone(0, 0.4f, 507, 1420, 0.4f, 0.01f, 6)
                .Noise(0, 0.4f, 0.7f, 0.7f, 0.1f, 0.05f, 8)
                .Done();
        case Sound::Fire:
            return Builder(r, 0.8f).Noise(0, 0.8f, 0.08f, 0.03f, 0.9f, 0.08f, 3).Noise(0, 0.8f, 0.5f, 0.3f, 0.2f, 0.1f, 5).Done();
        case Sound::Death:
            return Builder(r, 0.35f).Tone(0, 0.35f, 420, 160, 0.6f, 0.005f, 9, 0.3f).Noise(0, 0.1f, 0.3f, 0.1f, 0.3f, 0, 30).Done();
        case Sound::LordDeath:
            return Builder(r, 1.0f).Tone(0, 1.0f, 196, 98, 0.6f, 0.01f, 3, 0.2f).Tone(0, 1.0f, 147, 73, 0.5f, 0.01f, 3).Done();
        case Sound::LordKilled:
            // Three rising notes start 0.12 s apart and ring over each other; the last one ends at
            // 0.24 + 0.66 = 0.9 s, the full buffer.
            return Builder(r, 0.9f)
                .Tone(0.00f, 0.5f, 523, 523, 0.5f, 0.005f, 5, 0.3f)
                .Tone(0.12f, 0.5f, 659, 659, 0.5f, 0.005f, 5, 0.3f)
                .Tone(0.24f, 0.66f, 784, 784, 0.6f, 0.005f, 4, 0.3f)
                .Done();
        case Sound::Defeat:
            return Builder(r, 1.2f)
                .Tone(0.0f, 0.6f, 392, 392, 0.5f, 0.01f, 4)
                .Tone(0.3f, 0.6f, 330, 330, 0.5f, 0.01f, 4)
                .Tone(0.6f, 0.6f, 262, 250, 0.6f, 0.01f, 3)
                .Done();
        case Sound::Coin:
            return Builder(r, 0.25f).Tone(0, 0.08f, 1319, 1319, 0.5f, 0.001f, 30).Tone(0.07f, 0.18f, 1976, 1976, 0.5f, 0.001f, 18).Done();
        case Sound::Purchase:
            return Builder(r, 0.3f)
                .Tone(0.00f, 0.1f, 660, 660, 0.5f, 0.002f, 25, 0.2f)
                .Tone(0.08f, 0.22f, 990, 990, 0.5f, 0.002f, 15, 0.2f)
                .Done();
        case Sound::BuildingPlaced:
            return Builder(r, 0.5f).Tone(0, 0.2f, 140, 90, 0.8f, 0.002f, 20, 0.4f).Noise(0, 0.15f, 0.15f, 0.05f, 0.6f, 0, 25).Tone(0.12f, 0.38f, 880, 880, 0.3f, 0.005f, 8).Done();
        case Sound::BuildingDestroyed:
            return Builder(r, 1.0f).Noise(0, 1.0f, 0.12f, 0.02f, 1.0f, 0.01f, 3.5f).Tone(0, 0.6f, 70, 40, 0.6f, 0.01f, 5, 0.5f).Done();
        case Sound::BuildingCaptured:
            return Builder(r, 0.9f)
                .Tone(0.00f, 0.3f, 392, 392, 0.5f, 0.005f, 6, 0.4f)
                .Tone(0.15f, 0.3f, 523, 523, 0.5f, 0.005f, 6, 0.4f)
                .Tone(0.30f, 0.6f, 659, 659, 0.6f, 0.005f, 4, 0.4f)
                .Done();
        case Sound::LowHealth:
            // Two thuds make one heartbeat, the second at 0.2 s. The pause between beats comes
            // from SoundDirector::HEARTBEAT.
            return Builder(r, 0.45f).Tone(0, 0.12f, 70, 50, 0.9f, 0.005f, 25).Tone(0.2f, 0.15f, 65, 45, 0.8f, 0.005f, 22).Done();
        // Without a default label the compiler can warn when a new Sound has no case. The empty
        // result is refused by Mixer::Play.
        case Sound::Count: break;
    }
    return {};
}

}  // namespace

std::vector<std::vector<float>> SynthesizeBank(int sampleRate) {
    std::vector<std::vector<float>> bank;
    bank.reserve(SOUND_COUNT);
    // The order must follow the enum, because the mixer indexes the bank by Sound.
    for (int i = 0; i < SOUND_COUNT; ++i) bank.push_back(Make(static_cast<Sound>(i), sampleRate));
    return bank;
}

}  // namespace kravo::audio
