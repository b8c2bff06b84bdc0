// The main window's back ends on Windows with wxMSW: the screen readers
// (NVDA, JAWS, UI Automation), WinHTTP for the game server and the streams,
// Media Foundation's decoders, DPAPI for the token, and the window's own
// message queue for the ticks.
#include "shell/window/ShellPlatform.h"

#include "net/DpapiProtection.h"
#include "net/WinWebSocket.h"
#include "res/InstanceLock.h"
#include "res/Paths.h"
#include "shell/access/FrameUiaProvider.h"
#include "shell/window/UserUpdateFlow.h"
#include "speech/WinScreenReader.h"
#include "stream/StreamChoice.h"
#include "stream/WinAacDecoder.h"
#include "stream/WinMp3Decoder.h"
#include "stream/WinStreamDownload.h"
#include "update/UserInstall.h"
#include "update/WinHttpFetch.h"

#include <wx/timer.h>
#include <wx/window.h>

#include <windows.h>

#include <commctrl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

namespace qbk {

namespace {

std::wstring wide(const std::string& text) {
    return wxString::FromUTF8(text).ToStdWstring();
}

class WinScreenReaderLink final : public ScreenReaderLink {
public:
    WinScreenReaderLink(wxWindow& window, AccessibleTextSink accessibleText)
        : reader(programFolder()) {
        void* hwnd = window.GetHWND();
        win::attachFrameProvider(hwnd);
        // Without NVDA or JAWS a line is a UI Automation notification on the
        // window, which any automation client says.
        reader.setFallback(
            [hwnd](const std::string& text) { win::raiseFrameNotification(hwnd, wide(text)); });
        reader.setAccessibleText(
            [sink = std::move(accessibleText)](const std::wstring& text, bool notify) {
                if (sink) sink(wxString(text).utf8_string(), notify);
            });
    }
    ~WinScreenReaderLink() override {
        reader.setAccessibleText(nullptr);
        reader.setFallback(nullptr);
    }

    SpeechOutput& output() override { return reader; }
    bool screenReaderRuns() override { return reader.kind() != win::WinScreenReader::Kind::None; }
    void sayFirst(const std::string& text) override { reader.sayFirst(text); }
    void setLanguage(const std::string&) override {}
    void setTypingEcho(bool on) override { reader.setTypingEcho(on); }

private:
    win::WinScreenReader reader;
};

constexpr UINT kTickMessage = WM_APP + 0x51;
constexpr UINT_PTR kTickTimer = 0x5143;
constexpr UINT_PTR kTickSubclass = 0x5143;

// A posted message to the window, or its own timer for a slow tick: the
// window thread runs the tick from its message loop, modal loops included.
class MessageTickPost final : public TickPost {
public:
    MessageTickPost(HWND window, std::function<void()> tick)
        : window(window), tick(std::move(tick)) {
        ::SetWindowSubclass(window, proc, kTickSubclass, reinterpret_cast<DWORD_PTR>(this));
    }
    ~MessageTickPost() override {
        ::KillTimer(window, kTickTimer);
        ::RemoveWindowSubclass(window, proc, kTickSubclass);
    }
    void post() override { ::PostMessageW(window, kTickMessage, 0, 0); }
    void postIn(std::chrono::milliseconds wait) override {
        ::SetTimer(window, kTickTimer, static_cast<UINT>(wait.count()), nullptr);
    }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR data) {
        auto* self = reinterpret_cast<MessageTickPost*>(data);
        if (message == kTickMessage || (message == WM_TIMER && wParam == kTickTimer)) {
            ::KillTimer(window, kTickTimer);
            self->tick();
            return 0;
        }
        return ::DefSubclassProc(window, message, wParam, lParam);
    }

    const HWND window;
    std::function<void()> tick;
};

// The lock's pokes are a semaphore's count: looked at four times a second.
class PokeWatch final : public wxTimer {
public:
    PokeWatch(InstanceLock& lock, std::function<void()> poked)
        : lock(lock), poked(std::move(poked)) {
        Start(250);
    }
    void Notify() override {
        if (lock.takePokes() > 0) poked();
    }

private:
    InstanceLock& lock;
    std::function<void()> poked;
};

} // namespace

std::unique_ptr<ScreenReaderLink> makeScreenReader(AudioEngine&, wxWindow& window,
                                                   AccessibleTextSink accessibleText) {
    return std::make_unique<WinScreenReaderLink>(window, std::move(accessibleText));
}

std::unique_ptr<net::Transport> makeGameSocket() {
    return std::make_unique<win::WinWebSocket>();
}

std::unique_ptr<net::TokenProtection> makeTokenProtection() {
    return std::make_unique<net::DpapiProtection>();
}

StreamPlayer::DownloadFactory streamDownloads() {
    return [](bool publicOnly) {
        return std::make_unique<win::WinStreamDownload>(
            publicOnly ? win::WinStreamDownload::AddressCheck(isPrivateIp)
                       : win::WinStreamDownload::AddressCheck());
    };
}

StreamPlayer::DecoderFactory streamDecoders() {
    return [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
        if (codec == StreamCodec::Aac) return std::make_unique<win::WinAacDecoder>();
        return std::make_unique<win::WinMp3Decoder>();
    };
}

std::filesystem::path documentsFolder() {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

std::unique_ptr<TickPost> makeTickPost(wxWindow& window, std::function<void()> tick) {
    return std::make_unique<MessageTickPost>(static_cast<HWND>(window.GetHWND()), std::move(tick));
}

std::unique_ptr<void, void (*)(void*)> watchPokes(InstanceLock& lock, std::function<void()> poked) {
    if (lock.pokeSocket() == -1) return {nullptr, nullptr};
    return {new PokeWatch(lock, std::move(poked)),
            [](void* watch) { delete static_cast<PokeWatch*>(watch); }};
}

std::unique_ptr<UpdateFlow> makeUpdateFlow(wxWindow& window, Speech& speech, const Lang& lang,
                                           UpdateHooks hooks) {
    UpdateSystem system;
    system.fetch = [] {
        const char* ca = std::getenv("QBK_CA_FILE");
        return std::make_unique<win::WinHttpFetch>(ca ? std::string(ca) : std::string());
    };
    // The package is the setup program: it puts the new version beside this
    // one and starts this one's watcher, so this program may close at once.
    system.unpacksIntoInstall = false;
    system.install = [](const std::filesystem::path&, const std::string&,
                        const std::string& package, std::string& error) {
        const auto setup = std::filesystem::path(std::u8string(package.begin(), package.end()));
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", setup.c_str(),
                            L"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS", nullptr,
                            SW_SHOWNORMAL));
        if (result > 32) return true;
        error = "the setup program would not start (" + std::to_string(result) + ")";
        return false;
    };
    return std::make_unique<UserUpdateFlow>(window, speech, lang, std::move(hooks),
                                            std::move(system));
}

int runUpdateWatcher(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--watch-update") == 0)
        return update::watchUpdateMain(argv[2]);
    return -1;
}

void beforeToolkit() {}
void afterToolkit() {}

// The C library keeps its own copy of the environment: both go.
void forgetEnvironment(const char* name) {
    ::_putenv_s(name, "");
    ::SetEnvironmentVariableA(name, nullptr);
}

} // namespace qbk
