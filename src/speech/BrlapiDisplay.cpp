/*
 * Shows lines of text on a braille display through brltty and gives the display back after a
 * while. A write drops a connection marked broken, connects if there is none, takes the terminal,
 * then sends the part of the text that fits the cells. The periodic idle call leaves the terminal
 * once the line has been held long enough, but keeps the connection for the next line. A failed
 * step closes what was open, so a later write starts again from connect(), which limits how often
 * brltty is tried.
 */
#include "speech/BrlapiDisplay.h"

#include "res/Paths.h"
#include "speech/SpeechText.h"

#include <brlapi.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qbk {
namespace {

using Clock = std::chrono::steady_clock;

// Reads BrlAPI's last error, so call it before disconnect() or another BrlAPI call can replace
// that error.
std::string brlapiError() {
    char buf[256];
    brlapi_strerror_r(&brlapi_error, buf, sizeof buf);
    return buf;
}

} // namespace

struct BrlapiDisplay::Impl {
    Options options;
    brlapi_handle_t* handle = nullptr; // allocated while connected
    bool inTty = false;
    bool broken = false; // set by the exception handler
    bool absenceLogged = false;
    unsigned cells = 0;
    Clock::time_point lastAttempt{};
    bool attempted = false;
    Clock::time_point shownAt{};

    // BrlAPI's default handler ends the process on a protocol error; a
    // braille hiccup must never take the program down.
    static void BRLAPI_STDCALL onException(brlapi_handle_t* h, int error, brlapi_packetType_t type,
                                           const void* packet, size_t size) {
        char buf[256];
        brlapi__strexception(h, buf, sizeof buf, error, type, packet, size);
        log(std::string("screen reader: braille error (brltty: ") + buf + ")");
        auto* self = static_cast<Impl*>(brlapi__getClientData(h));
        // Only marks the connection: BrlAPI is still using the handle here, so show() or idle()
        // closes and frees it later.
        if (self) self->broken = true;
    }

    bool connect() {
        if (handle) return true;
        auto now = Clock::now();
        // Without `attempted`, a steady clock that started less than retrySeconds ago would block
        // the very first try. With 3 s, a try at 10.0 s makes a call at 12.9 s return false at
        // once, and one at 13.0 s try again.
        if (attempted && now - lastAttempt < std::chrono::duration<double>(options.retrySeconds))
            return false;
        attempted = true;
        lastAttempt = now;
        // The handle's size is known only at run time, hence the raw allocation; each failure path
        // below must free it and reset the pointer.
        handle = static_cast<brlapi_handle_t*>(std::calloc(1, brlapi_getHandleSize()));
        if (!handle) return false;
        brlapi_connectionSettings_t settings = BRLAPI_SETTINGS_INITIALIZER;
        settings.host = options.host.empty() ? nullptr : const_cast<char*>(options.host.c_str());
        settings.auth = options.auth.empty() ? nullptr : const_cast<char*>(options.auth.c_str());
        if (brlapi__openConnection(handle, &settings, nullptr) < 0) {
            if (!absenceLogged)
                log("screen reader: no braille display (brltty: " + brlapiError() + ")");
            absenceLogged = true;
            std::free(handle);
            handle = nullptr;
            return false;
        }
        // Stored before the handler is installed, so that onException() can find this object from
        // its first call.
        brlapi__setClientData(handle, this);
        brlapi__setExceptionHandler(handle, &Impl::onException);
        unsigned x = 0, y = 0;
        if (brlapi__getDisplaySize(handle, &x, &y) < 0 || x == 0) {
            if (!absenceLogged)
                log("screen reader: no braille display (brltty: " + brlapiError() + ")");
            absenceLogged = true;
            disconnect();
            return false;
        }
        // A height of 0 counts as one row: 40 by 0 gives 40 cells, 20 by 2 also 40.
        cells = x * (y ? y : 1);
        broken = false;
        // A display was found, so its next absence is worth a log line again.
        absenceLogged = false;
        log("screen reader: braille display of " + std::to_string(cells) + " cells");
        return true;
    }

    void disconnect() {
        if (!handle) return;
        // A broken connection gets no further request; it is only closed and freed.
        if (inTty && !broken) brlapi__leaveTtyMode(handle);
        inTty = false;
        brlapi__closeConnection(handle);
        std::free(handle);
        handle = nullptr;
    }

    bool show(const std::string& text) {
        if (broken) disconnect();
        if (!connect()) return false;
        // The window's terminal: brltty finds it from WINDOWPATH/WINDOWID for
        // a graphical session, or from the controlling terminal.
        if (!inTty) {
            if (brlapi__enterTtyModeWithPath(handle, nullptr, 0, nullptr) < 0) {
                log("screen reader: braille display refused (brltty: " + brlapiError() + ")");
                disconnect();
                return false;
            }
            inTty = true;
        }
        int count = 0;
        std::string window = brailleWindow(text, cells, count);
        // An empty window counts as shown. Nothing is written and shownAt stays, so the hold time
        // is not renewed.
        if (count == 0) return true;
        brlapi_writeArguments_t args = BRLAPI_WRITEARGUMENTS_INITIALIZER;
        args.displayNumber = BRLAPI_DISPLAY_DEFAULT;
        args.regionBegin = 1;
        // Negative: pad the rest of the display with blanks.
        args.regionSize = -count;
        args.text = window.c_str();
        // Length in bytes, whereas the region is counted in characters: "é" is one there and two
        // here.
        args.textSize = static_cast<int>(window.size());
        args.cursor = BRLAPI_CURSOR_OFF;
        args.charset = const_cast<char*>("UTF-8");
        // The write can also fail through onException(), which leaves its mark in `broken`, so
        // both are checked.
        if (brlapi__write(handle, &args) < 0 || broken) {
            log("screen reader: braille write failed (brltty: " + brlapiError() + ")");
            disconnect();
            return false;
        }
        shownAt = Clock::now();
        return true;
    }

    void idle() {
        if (broken) disconnect();
        // Each successful write restarts the hold. With 5 s and calls 4.9 s and 5.9 s after the
        // write, the second one gives the display back.
        if (handle && inTty &&
            Clock::now() - shownAt > std::chrono::duration<double>(options.holdSeconds)) {
            brlapi__leaveTtyMode(handle);
            inTty = false;
        }
    }
};

BrlapiDisplay::BrlapiDisplay() : BrlapiDisplay(Options{}) {}

// brltty is not contacted here; the first write() connects.
BrlapiDisplay::BrlapiDisplay(Options options) : impl(std::make_unique<Impl>()) {
    impl->options = std::move(options);
}

// Impl has no destructor of its own, so the terminal and the handle must be released here.
BrlapiDisplay::~BrlapiDisplay() {
    impl->disconnect();
}

bool BrlapiDisplay::write(const std::string& text) {
    return impl->show(text);
}

void BrlapiDisplay::idle() {
    impl->idle();
}

} // namespace qbk
