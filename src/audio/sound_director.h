#pragma once
// Chooses what the match sounds like: which sound each match event makes (blows by weapon, shots by
// projectile, deaths, coins, purchases, buildings, kills), how loud and where from the camera, and
// the heartbeat while the local lord is badly hurt. Plays through a Mixer.
//
//   SoundDirector d(mixer);  d.Attach(MatchEvents::Install(ctx));
//   each frame: d.Update({camera position, half sizes, my OwnerId, in match, my health}, now);
#include "audio/mixer.h"
#include "match/match_events.h"

namespace kravo::audio {

class SoundDirector {
public:
    // Below this share of his hit points the local lord's heart beats, once per HEARTBEAT seconds.
    static constexpr float LOW_HEALTH = 0.3f;
    static constexpr double HEARTBEAT = 0.9;

    struct Listener {
        Vec2 Position;
        float HalfWidth = 16, HalfHeight = 9;  // of the view, in world units
        int Me = 0;                             // OwnerId of the local lord, 0 when none
        bool InMatch = false;                   // the map is the player's: its sounds are heard
        float MyHealth = -1;                    // 0 .. 1, below 0 when there is no local lord
    };

    explicit SoundDirector(Mixer& mixer) : mMixer(&mixer) {}
    ~SoundDirector() { Detach(); }
    SoundDirector(const SoundDirector&) = delete;
    SoundDirector& operator=(const SoundDirector&) = delete;

    void Attach(MatchEvents& feed);
    void Detach();
    void Update(const Listener& l, double now);
    void OnEvent(const MatchEvent& e);
    void Click();

private:
    // A sound at a map point; false when it was not heard.
    bool At(Sound s, Vec2 where, float loudness);
    bool Here(Sound s, float loudness);
    Mixer* mMixer;
    MatchEvents* mFeed = nullptr;
    SubscriptionToken mToken = 0;
    Listener mListener;
    double mNow = 0;
    double mLastBeat = -1e9;
};

}  // namespace kravo::audio
