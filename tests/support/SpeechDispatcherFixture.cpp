// speechd_fixture: the tests' private speech-dispatcher for scripts (the
// end-to-end tests). Starts it, prints two lines,
//   address unix_socket:/tmp/qbk-res-XXXXXX/speechd.sock
//   log /tmp/qbk-res-XXXXXX/log/speech-dispatcher.log
// then keeps it running until its standard input closes or it is told to end
// (SIGTERM, SIGINT), and removes everything. Exit status 1 when the daemon
// cannot start, with the reason on standard error.

#include "support/SpeechDispatcherDaemon.h"

#include <csignal>
#include <cstdio>
#include <iostream>

#include <poll.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t ending = 0;
void onSignal(int) {
    ending = 1;
}
} // namespace

int main(int argc, char** argv) {
    std::string punctuation = argc > 1 ? argv[1] : "";
    qbk::test::SpeechDispatcherDaemon daemon(punctuation);
    if (!daemon.start()) {
        std::cerr << "speechd_fixture: " << daemon.error() << "\n";
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::cout << "address " << daemon.address() << "\n"
              << "log " << daemon.logPath().string() << std::endl;
    while (!ending) {
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 200) > 0) {
            char buf[256];
            if (::read(0, buf, sizeof buf) <= 0) break;
        }
    }
    return 0;
}
