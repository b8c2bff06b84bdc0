// Whatever lies in account.json (hand-edited, damaged, planted) read back;
// a token read is written and read again unchanged.

#include "net/AccountFile.h"
#include "support/TestTokenProtection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Feeds arbitrary bytes to the account file reader and checks that a token it accepts survives
// being written and read again. One folder per process, named by process id, is made at start and
// removed at exit, and each input overwrites the same file in it.
std::filesystem::path folder() {
    static const std::filesystem::path f =
        std::filesystem::temp_directory_path() / ("qbk-account-fuzz-" + std::to_string(::getpid()));
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(folder());
    std::atexit([] {
        // The error code overload reports failure without throwing during exit.
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = folder() / "account.json";
    // The temporary stream closes here, before the read.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    qbk::test::TestTokenProtection protection;
    qbk::net::AccountFile account(file, protection);
    auto stored = account.read();
    // A refused input is a normal result.
    if (stored) {
        account.write(stored->name, stored->token, stored->server);
        auto again = account.read();
        if (!again || again->token != stored->token) std::abort();
    }
    return 0;
}
