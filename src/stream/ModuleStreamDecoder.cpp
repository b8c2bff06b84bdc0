#include "stream/ModuleStreamDecoder.h"

#include "res/Paths.h"
#include "res/Platform.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <string_view>

namespace qbk {

namespace {

void logLine(const char* text, unsigned long size) {
    log(std::string_view(text, size));
}

// Loaded once and never unloaded; a failed load is tried again with the
// next station.
MakeStreamDecoder loadModule() {
    static std::mutex lock;
    static MakeStreamDecoder make = nullptr;
    const std::lock_guard<std::mutex> held(lock);
    if (make) return make;
    const std::filesystem::path path = platform::executableFolder() / kStreamDecoderModule;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        log("stream: no decoder module (" + std::string(why ? why : path.string()) + ")");
        return nullptr;
    }
    void* symbol = dlsym(module, kMakeStreamDecoder);
    if (!symbol) {
        // A module of another build: its interface may differ from ours.
        log("stream: no decoder module (" + path.string() + ": no " + kMakeStreamDecoder + ")");
        dlclose(module);
        return nullptr;
    }
    make = reinterpret_cast<MakeStreamDecoder>(symbol);
    return make;
}

} // namespace

std::unique_ptr<StreamAudioDecoder> makeModuleStreamDecoder(StreamCodec codec) {
    MakeStreamDecoder make = loadModule();
    if (!make) return nullptr;
    return std::unique_ptr<StreamAudioDecoder>(make(static_cast<int>(codec), &logLine));
}

} // namespace qbk
