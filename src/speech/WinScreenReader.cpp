#include "speech/WinScreenReader.h"

#include "res/Paths.h"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>

namespace qbk::win {

// NVDA's controller client exports these; the texts are UTF-16. Results are
// 0 on success (testIfRunning: 0 when NVDA runs), else a Windows error code.
using NvdaTestIfRunning = unsigned long(__stdcall*)();
using NvdaSpeakText = unsigned long(__stdcall*)(const wchar_t* text);
using NvdaCancelSpeech = unsigned long(__stdcall*)();
using NvdaBrailleMessage = unsigned long(__stdcall*)(const wchar_t* message);
using NvdaSpeakSsml = unsigned long(__stdcall*)(const wchar_t* ssml, int symbolLevel, int priority,
                                                BOOL asynchronous);

struct WinScreenReader::Shared {
    HMODULE library = nullptr;
    NvdaTestIfRunning testIfRunning = nullptr;
    NvdaSpeakText speakText = nullptr;
    NvdaCancelSpeech cancelSpeech = nullptr;
    NvdaBrailleMessage brailleMessage = nullptr;
    NvdaSpeakSsml speakSsml = nullptr;
    bool hasSsml = false;

    std::atomic<int> inFlight{0};
    std::mutex phraseLock; // guards nextPhrase, phrases, unsaid
    std::uint32_t nextPhrase = 1;
    std::map<std::uint32_t, std::function<void()>> phrases;
    // Lines of phrases NVDA failed to take, for the fallback at the next poll.
    std::vector<std::string> unsaid;
    // Counts the phrases sent ahead of the others: a phrase cut by one of
    // them may come back as a failure without being lost.
    std::atomic<unsigned> interruptions{0};

    // The last phrase thread to end unloads the library, not the destructor,
    // when a phrase outlives the window.
    ~Shared() {
        if (library) FreeLibrary(library);
    }
};

namespace {

constexpr std::uint64_t kDetectMs = 3000;
constexpr int kPriorityNormal = 0;
constexpr int kPriorityNow = 2;
constexpr int kSymbolLevelUnchanged = -1;

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    // Bad bytes become U+FFFD: a reader says what it can of a damaged line.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// NVDA reads the text as SSML: only the three characters that make markup
// are escaped; quotes and apostrophes mean nothing outside a tag.
std::wstring ssml(const std::wstring& text) {
    std::wstring out = L"<speak>";
    out.reserve(text.size() + 16);
    for (wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        default:
            out += c;
        }
    }
    out += L"</speak>";
    return out;
}

const char* kindName(WinScreenReader::Kind kind) {
    switch (kind) {
    case WinScreenReader::Kind::Nvda:
        return "NVDA";
    case WinScreenReader::Kind::Jaws:
        return "JAWS";
    default:
        return "none (UIA)";
    }
}

template <typename F> F entry(HMODULE library, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

IDispatch* dispatch(void* p) {
    return static_cast<IDispatch*>(p);
}

// The phrase thread: NVDA's SSML call returns once the phrase has been said
// or cancelled.
void speakPhrase(std::shared_ptr<WinScreenReader::Shared> shared, std::wstring text,
                 std::string line, std::uint32_t id, int priority, unsigned interruptions) {
    auto start = std::chrono::steady_clock::now();
    unsigned long result = shared->speakSsml(text.c_str(), kSymbolLevelUnchanged, priority, FALSE);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    log("nvda: phrase " + std::to_string(id) + (priority == kPriorityNow ? " (now)" : "") +
        " returned " + std::to_string(result) + " after " + std::to_string(ms) + " ms");
    std::function<void()> done;
    {
        std::lock_guard guard(shared->phraseLock);
        auto it = shared->phrases.find(id);
        if (it != shared->phrases.end()) {
            done = std::move(it->second);
            shared->phrases.erase(it);
            // Refused, neither stopped nor cut by a phrase of ours: NVDA went
            // away after the detection, and the line must not be lost.
            if (result != 0 && shared->interruptions.load() == interruptions)
                shared->unsaid.push_back(std::move(line));
        }
    }
    if (done) done();
    shared->inFlight.fetch_sub(1);
}

} // namespace

WinScreenReader::WinScreenReader(const std::filesystem::path& programFolder)
    : WinScreenReader(programFolder, Options{}) {}

WinScreenReader::WinScreenReader(const std::filesystem::path& programFolder, Options opts)
    : options(std::move(opts)), shared(std::make_shared<Shared>()) {
    if (!options.clock) options.clock = [] { return static_cast<std::uint64_t>(GetTickCount64()); };
    if (!options.jawsWindow)
        options.jawsWindow = [] { return FindWindowW(L"JFWUI2", nullptr) != nullptr; };
    // The window thread's COM is the application's; this only makes sure it
    // is there for JAWS's object, and is given back in the destructor.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comInitialised = SUCCEEDED(com);

    // A full path, and its folder for the library's own dependencies: a
    // library of that name anywhere on the search path is never taken (the
    // altered search order is undefined for a relative path).
    std::error_code ec;
    std::filesystem::path file =
        std::filesystem::absolute(programFolder, ec) / L"nvdaControllerClient.dll";
    if (ec) return;
    HMODULE library = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        log("nvda: no controller client in the program folder (error " +
            std::to_string(GetLastError()) + ")");
        return;
    }
    shared->library = library;
    shared->testIfRunning = entry<NvdaTestIfRunning>(library, "nvdaController_testIfRunning");
    shared->speakText = entry<NvdaSpeakText>(library, "nvdaController_speakText");
    shared->cancelSpeech = entry<NvdaCancelSpeech>(library, "nvdaController_cancelSpeech");
    shared->brailleMessage = entry<NvdaBrailleMessage>(library, "nvdaController_brailleMessage");
    shared->speakSsml = entry<NvdaSpeakSsml>(library, "nvdaController_speakSsml");
    shared->hasSsml = shared->speakSsml != nullptr;
    log(std::string("nvda: controller client loaded") +
        (shared->hasSsml ? "" : ", without SSML (phrase ends estimated)"));
}

WinScreenReader::~WinScreenReader() {
    if (shared->inFlight.load() > 0 && shared->cancelSpeech) shared->cancelSpeech();
    // 200 sleeps of 5 ms, but never past a second: a sleep can take twice its
    // length on a busy system (and under Wine), and closing must not wait on it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0;
         i < 200 && shared->inFlight.load() > 0 && std::chrono::steady_clock::now() < until; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (int left = shared->inFlight.load(); left > 0)
        log("nvda: " + std::to_string(left) + " phrase(s) still in NVDA at exit, left to end");
    if (jaws) dispatch(jaws)->Release();
    jaws = nullptr;
    shared.reset(); // the library goes with the last phrase thread
    if (comInitialised) CoUninitialize();
}

void WinScreenReader::setFallback(std::function<void(const std::string& utf8)> f) {
    fallback = std::move(f);
}

void WinScreenReader::setAccessibleText(
    std::function<void(const std::wstring& text, bool notify)> f) {
    accessibleText = std::move(f);
}

void WinScreenReader::detect() {
    const std::uint64_t now = options.clock();
    if (lastCheck != 0 && now - lastCheck < kDetectMs) return;
    const Kind old = current;
    current = Kind::None;
    lastCheck = now != 0 ? now : 1;
    if (shared->testIfRunning && shared->speakText && shared->testIfRunning() == 0) {
        current = Kind::Nvda;
    } else if (options.jawsWindow()) {
        if (!jaws) {
            CLSID clsid;
            IDispatch* object = nullptr;
            if (SUCCEEDED(CLSIDFromProgID(L"FreedomSci.JawsApi", &clsid)) &&
                SUCCEEDED(CoCreateInstance(clsid, nullptr,
                                           CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                           IID_IDispatch, reinterpret_cast<void**>(&object))))
                jaws = object;
        }
        if (jaws) current = Kind::Jaws;
    }
    if (current != old) log(std::string("screen reader: ") + kindName(current));
}

WinScreenReader::Kind WinScreenReader::kind() {
    detect();
    return current;
}

// Calls a method of JAWS's object by name: text and flush, when given, are
// its arguments in that order. Only the call's own success counts.
bool WinScreenReader::jawsCall(const wchar_t* method, const std::wstring* text, const bool* flush) {
    if (!jaws) return false;
    IDispatch* object = dispatch(jaws);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(method);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) return false;
    // IDispatch takes its arguments last first.
    VARIANT args[2];
    UINT count = 0;
    if (flush) {
        VariantInit(&args[count]);
        args[count].vt = VT_BOOL;
        args[count].boolVal = *flush ? VARIANT_TRUE : VARIANT_FALSE;
        ++count;
    }
    if (text) {
        VariantInit(&args[count]);
        args[count].vt = VT_BSTR;
        args[count].bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        if (!args[count].bstrVal) {
            for (UINT i = 0; i < count; ++i)
                VariantClear(&args[i]);
            return false;
        }
        ++count;
    }
    DISPPARAMS params{count ? args : nullptr, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                &result, nullptr, nullptr);
    VariantClear(&result);
    for (UINT i = 0; i < count; ++i)
        VariantClear(&args[i]);
    return SUCCEEDED(hr);
}

void WinScreenReader::sayFallback(const std::string& text) {
    if (fallback) fallback(text);
}

// A reader refused the line: find out again who runs, and say it anyway.
void WinScreenReader::failed(const std::string& text) {
    lastCheck = 0;
    sayFallback(text);
}

void WinScreenReader::carryOutStop() {
    if (!stopPending.exchange(false)) return;
    detect();
    if (current == Kind::Nvda) {
        if (shared->cancelSpeech) shared->cancelSpeech();
    } else if (current == Kind::Jaws) {
        if (!jawsCall(L"StopSpeech", nullptr, nullptr)) lastCheck = 0;
    }
}

bool WinScreenReader::speak(const std::string& text, std::function<void()> done) {
    if (text.empty()) return false;
    // A line NVDA refused goes before the one after it.
    sayUnsaid();
    detect();
    const bool stopWas = stopPending.exchange(false);
    const std::wstring line = wide(text);
    if (current == Kind::Nvda && shared->hasSsml) {
        const int priority = stopWas ? kPriorityNow : kPriorityNormal;
        std::uint32_t id;
        {
            std::lock_guard guard(shared->phraseLock);
            id = shared->nextPhrase++;
            shared->phrases[id] = std::move(done);
        }
        shared->inFlight.fetch_add(1);
        try {
            std::thread(speakPhrase, shared, ssml(line), text, id, priority,
                        shared->interruptions.load())
                .detach();
        } catch (const std::system_error&) {
            // No thread to wait on NVDA: said without its end known.
            shared->inFlight.fetch_sub(1);
            {
                std::lock_guard guard(shared->phraseLock);
                shared->phrases.erase(id);
            }
            log("nvda: no thread for phrase " + std::to_string(id) + ", said without its end");
            if (shared->speakSsml(ssml(line).c_str(), kSymbolLevelUnchanged, priority, TRUE) != 0)
                failed(text);
            return false;
        }
        return true;
    }
    if (current == Kind::Nvda) {
        if (stopWas && shared->cancelSpeech) shared->cancelSpeech();
        if (unsigned long result = shared->speakText(line.c_str()); result != 0) {
            log("nvda: speakText returned " + std::to_string(result) + ", line to the fallback");
            failed(text);
        }
        return false;
    }
    if (current == Kind::Jaws) {
        if (!jawsCall(L"SayString", &line, &stopWas)) {
            log("screen reader: JAWS refused a line, line to the fallback");
            failed(text);
        }
        return false;
    }
    sayFallback(text);
    return false;
}

void WinScreenReader::stop() {
    stopPending.store(true);
    std::lock_guard guard(shared->phraseLock);
    shared->phrases.clear();
    shared->unsaid.clear();
}

void WinScreenReader::poll() {
    carryOutStop();
    sayUnsaid();
}

void WinScreenReader::sayUnsaid() {
    std::vector<std::string> unsaid;
    {
        std::lock_guard guard(shared->phraseLock);
        unsaid.swap(shared->unsaid);
    }
    if (unsaid.empty()) return;
    log("nvda: " + std::to_string(unsaid.size()) + " phrase(s) refused, to the fallback");
    lastCheck = 0;
    for (const auto& line : unsaid)
        sayFallback(line);
}

void WinScreenReader::braille(const std::string& text) {
    if (text.empty()) return;
    detect();
    if (current == Kind::Nvda) {
        if (shared->brailleMessage && shared->brailleMessage(wide(text).c_str()) != 0)
            lastCheck = 0;
    } else if (current == Kind::Jaws) {
        // The text becomes a string of a JAWS script call: a double quote
        // inside would end it.
        std::wstring call = L"BrailleString(\"";
        for (wchar_t c : wide(text))
            call += c == L'"' ? L'\'' : c;
        call += L"\")";
        if (!jawsCall(L"RunFunction", &call, nullptr)) lastCheck = 0;
    }
}

int WinScreenReader::showLine(const std::string& text) {
    if (!accessibleText) return 0;
    detect();
    carryOutStop();
    std::wstring line = wide(text);
    if (line == screenText) return 1;
    screenText = std::move(line);
    accessibleText(screenText, true);
    return current == Kind::None ? 1 : 2;
}

void WinScreenReader::setScreenText(const std::string& text) {
    if (!accessibleText) return;
    screenText = wide(text);
    accessibleText(screenText, false);
}

void WinScreenReader::sayFirst(const std::string& text) {
    if (text.empty()) return;
    detect();
    stopPending.store(false);
    const std::wstring line = wide(text);
    if (current == Kind::Nvda && shared->hasSsml) {
        shared->interruptions.fetch_add(1);
        unsigned long result =
            shared->speakSsml(ssml(line).c_str(), kSymbolLevelUnchanged, kPriorityNow, TRUE);
        log("nvda: view name, first");
        if (result != 0) failed(text);
    } else if (current == Kind::Nvda) {
        if (shared->cancelSpeech) shared->cancelSpeech();
        if (shared->speakText(line.c_str()) != 0) failed(text);
    } else if (current == Kind::Jaws) {
        const bool flush = true;
        if (!jawsCall(L"SayString", &line, &flush)) failed(text);
    } else {
        sayFallback(text);
    }
}

void WinScreenReader::setTypingEcho(bool on) {
    detect();
    if (current != Kind::Jaws) return;
    const std::wstring call = on ? L"SetJCFOption(5, 1)" : L"SetJCFOption(5, 0)";
    if (!jawsCall(L"RunFunction", &call, nullptr)) {
        log("screen reader: JAWS refused the typing echo change");
        lastCheck = 0;
    }
}

} // namespace qbk::win
