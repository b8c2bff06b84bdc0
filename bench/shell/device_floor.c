/* The audio device alone, opened as the program opens it (48 kHz, stereo
 * float, 240-frame periods) and fed silence: what the program's audio thread
 * costs before it mixes anything. measure.py builds and runs it beside the
 * program. Runs until killed. */
#include <SDL2/SDL.h>
#include <string.h>

static void silence(void* user, Uint8* stream, int bytes) {
    (void)user;
    memset(stream, 0, (size_t)bytes);
}

int main(void) {
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 240;
    want.callback = silence;
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (id == 0) return 1;
    SDL_PauseAudioDevice(id, 0);
    for (;;) SDL_Delay(1000);
}
