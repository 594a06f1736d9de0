#pragma once
// The music bed: a calm loop for the menus and a livelier one for the match, composed and
// synthesised from code (chords, a bass line, an arpeggio and, in the match, drums). Each loop
// ends where it begins, so it repeats without a seam. Deterministic: the same samples every run.
#include <string_view>
#include <vector>

namespace kravo::audio {

enum class Music : int { None, Menu, Match };

constexpr std::string_view MusicName(Music m) {
    switch (m) {
        case Music::Menu: return "menu";
        case Music::Match: return "match";
        default: return "none";
    }
}

// One loop of the bed, mono samples in -1 .. 1 at sampleRate; empty for Music::None.
std::vector<float> SynthesizeMusic(Music m, int sampleRate);

}  // namespace kravo::audio
