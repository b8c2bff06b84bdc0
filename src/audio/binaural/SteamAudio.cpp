/*
 * Resolves Steam Audio's C functions into a table and puts the library's objects behind
 * BinauralRenderer and BinauralEffect. api() loads the table once; makeRenderer copies it into a
 * State, adds a context and an HRTF, and createEffect makes effects from that State. The renderer
 * and its effects share the State through shared_ptr, so an effect may outlive its renderer. On
 * failure the functions give back null or false, and load and makeRenderer log why.
 */
#include "audio/binaural/SteamAudio.h"

#include "audio/binaural/SteamAudioLoad.h"

#include "res/Paths.h"

#include <optional>
#include <string>

namespace qbk::phonon {
namespace {

// F is deduced from the table's field, so the symbol takes that field's signature; the compiler
// cannot tell whether the two belong together.
template <typename F> void assign(F& target, void* symbol) {
    target = reinterpret_cast<F>(symbol);
}

// The context and HRTF, released when the renderer and every effect made
// from it are gone (HRTF first, then the context).
struct State {
    Api api{};
    Context context = nullptr;
    Hrtf hrtf = nullptr;
    // Kept so that createEffect passes the rate and frame size the HRTF was made with.
    AudioSettings audio{};

    // The checks matter when makeRenderer gives up halfway: with a context but no HRTF, only the
    // context is released.
    ~State() {
        if (hrtf) api.hrtfRelease(&hrtf);
        if (context) api.contextRelease(&context);
    }
};

class SteamAudioEffect final : public BinauralEffect {
public:
    SteamAudioEffect(std::shared_ptr<const State> s, Effect e) : state(std::move(s)), effect(e) {}
    // The body runs before the members are destroyed, so the effect goes while `state` still keeps
    // its context alive.
    ~SteamAudioEffect() override { state->api.effectRelease(&effect); }

    void reset() override { state->api.effectReset(effect); }

    bool apply(const float* in, float x, float y, float z, float* left, float* right) override {
        // The library reads the input buffer only.
        float* input[1] = {const_cast<float*>(in)};
        float* output[2] = {left, right};
        // Both buffers point at arrays on this stack frame. `in`, `left` and `right` must each
        // hold kBinauralFrames samples.
        AudioBuffer inBuffer{1, kBinauralFrames, input};
        AudioBuffer outBuffer{2, kBinauralFrames, output};
        EffectParams params{{x, y, z}, kInterpolateBilinear, 1.0f, state->hrtf, nullptr};
        state->api.effectApply(effect, &params, &inBuffer, &outBuffer);
        return true;
    }

private:
    std::shared_ptr<const State> state;
    Effect effect;
};

class SteamAudioRenderer final : public BinauralRenderer {
public:
    explicit SteamAudioRenderer(std::shared_ptr<State> s) : state(std::move(s)) {}

    std::unique_ptr<BinauralEffect> createEffect() override {
        AudioSettings audio = state->audio;
        EffectSettings settings{state->hrtf};
        Effect effect = nullptr;
        if (state->api.effectCreate(state->context, &audio, &settings, &effect) != kSuccess ||
            !effect)
            return nullptr;
        return std::make_unique<SteamAudioEffect>(state, effect);
    }
    bool ready() const override { return true; }
    std::string name() const override { return std::string("Steam Audio ") + kVersionText; }

private:
    std::shared_ptr<State> state;
};

} // namespace

bool load(const char* library, Api& api) {
    void* handle = detail::openLibrary(library);
    if (!handle) {
        log("audio: Steam Audio not found, plain pan");
        return false;
    }
    // Gathered here first: `api` is written once all eight are found, so a failed load leaves the
    // caller's table untouched.
    void* symbols[8] = {};
    for (int i = 0; i < 8; ++i) {
        symbols[i] = detail::findFunction(handle, kFunctionNames[i]);
        if (!symbols[i]) {
            log("audio: Steam Audio incomplete, plain pan");
            detail::closeLibrary(handle);
            return false;
        }
    }
    // The indexes follow kFunctionNames. Reordering the names without these lines would call a
    // function through another one's signature.
    assign(api.contextCreate, symbols[0]);
    assign(api.contextRelease, symbols[1]);
    assign(api.hrtfCreate, symbols[2]);
    assign(api.hrtfRelease, symbols[3]);
    assign(api.effectCreate, symbols[4]);
    assign(api.effectRelease, symbols[5]);
    assign(api.effectReset, symbols[6]);
    assign(api.effectApply, symbols[7]);
    return true;
}

const Api* api() {
    // A failure is kept as well: later calls neither search again nor repeat the log line.
    static const std::optional<Api> loaded = [] {
        Api a{};
        return load(kLibraryName, a) ? std::optional<Api>(a) : std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

std::unique_ptr<BinauralRenderer> makeRenderer(const Api& api, unsigned sampleRate) {
    if (sampleRate == 0) return nullptr;
    auto state = std::make_shared<State>();
    state->api = api;

    ContextSettings contextSettings{kVersion, nullptr, nullptr, nullptr, kSimdSse2, 0};
    if (api.contextCreate(&contextSettings, &state->context) != kSuccess || !state->context) {
        // Whatever a failed call left here must not reach contextRelease in ~State.
        state->context = nullptr;
        log("audio: Steam Audio refused to start, plain pan");
        return nullptr;
    }

    state->audio = AudioSettings{static_cast<std::int32_t>(sampleRate), kBinauralFrames};
    HrtfSettings hrtfSettings{kHrtfDefault, nullptr, nullptr, 0, 1.0f, kNormaliseNone};
    AudioSettings audio = state->audio;
    if (api.hrtfCreate(state->context, &audio, &hrtfSettings, &state->hrtf) != kSuccess ||
        !state->hrtf) {
        state->hrtf = nullptr;
        log("audio: Steam Audio has no HRTF, plain pan");
        return nullptr; // ~State releases the context
    }
    return std::make_unique<SteamAudioRenderer>(std::move(state));
}

} // namespace qbk::phonon
