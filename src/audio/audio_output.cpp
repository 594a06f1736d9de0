/*
 * Connects a Mixer to the sound card through SDL. Open starts the audio subsystem, opens a stereo
 * float device at the mixer's rate and unpauses it; from then on SDL calls Pull on its own thread
 * whenever it needs samples. Close undoes both steps, and a failed Open leaves nothing held.
 */
#include "audio/audio_output.h"

#include <SDL.h>

#include "platform/log.h"

namespace kravo::audio {

namespace {
void Pull(void* user, Uint8* stream, int bytes) {
    auto* mixer = static_cast<Mixer*>(user);
    // One frame is two floats, 8 bytes, so a request of 8192 bytes asks for 1024 frames.
    mixer->Mix(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
}
}  // namespace

bool AudioOutput::Open(Mixer& mixer) {
    Close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log::Info("no audio device ({}): the game runs silent", SDL_GetError());
        return false;
    }
    mSubsystem = true;
    SDL_AudioSpec want{}, have{};
    want.freq = mixer.SampleRate();
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = Pull;
    want.userdata = &mixer;
    // No changes allowed: SDL converts to whatever the card takes.
    mDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (mDevice == 0) {
        log::Info("no audio device ({}): the game runs silent", SDL_GetError());
        Close();
        return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    mDriver = driver ? driver : "";
    log::Info("sound on {} at {} Hz", mDriver, mixer.SampleRate());
    SDL_PauseAudioDevice(mDevice, 0);
    return true;
}

void AudioOutput::Close() {
    // The device goes first: SDL lets a running callback finish here, so the mixer is not used
    // afterwards.
    if (mDevice != 0) SDL_CloseAudioDevice(mDevice);
    mDevice = 0;
    mDriver.clear();
    if (mSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    mSubsystem = false;
}

}  // namespace kravo::audio
