// Whatever the update site answers as its manifest, through the updater's
// whole check: parse, version rule, file name, and a download that fails.

#include "update/Updater.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The manifest is the fuzzer's input; the package is never there.
class FuzzFetch : public qbk::update::HttpFetch {
public:
    explicit FuzzFetch(std::string manifest) : manifest(std::move(manifest)) {}
    bool fetch(const std::string& address, const Sink& sink, std::string& error, const StopAsked&,
               const Limits&) override {
        if (address != kManifest) {
            error = "HTTP 404";
            return false;
        }
        // In two chunks, as a network would hand it over.
        const std::size_t half = manifest.size() / 2;
        if (half > 0 && !sink(manifest.data(), half, 0)) return true;
        if (manifest.size() > half) sink(manifest.data() + half, manifest.size() - half, 0);
        return true;
    }
    static constexpr const char* kManifest = "https://updates.test/latest.json";

private:
    std::string manifest;
};

std::filesystem::path folder() {
    static const std::filesystem::path f = std::filesystem::temp_directory_path() /
                                           ("qbk-manifest-fuzz-" + std::to_string(::getpid()));
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Made before the handler is registered, so that it is destroyed after it runs.
    (void)folder();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qbk::update::Updater;
    std::string manifest(reinterpret_cast<const char*>(data), size);
    int finals = 0;
    for (bool canInstall : {true, false}) {
        Updater::Options options;
        options.downloadFolder = folder();
        options.canInstall = canInstall;
        Updater updater(std::make_unique<FuzzFetch>(manifest), options);
        updater.start(FuzzFetch::kManifest, "1.43", [&](const Updater::Event& e) {
            if (e.kind == Updater::Event::Nothing || e.kind == Updater::Event::Ready ||
                e.kind == Updater::Event::Failed || e.kind == Updater::Event::Available)
                ++finals;
            // A version that names the package must stay inside the folder.
            if (e.kind == Updater::Event::Found &&
                Updater::packageName(e.version).find('/') != std::string::npos)
                std::abort();
        });
    }                              // each destructor joins its worker
    if (finals != 2) std::abort(); // exactly one final report per check
    return 0;
}
