// A stand-in for NVDA's controller client library, built as
// nvdaControllerClient.dll: the five entry points the program looks up, each
// recording its call (StandInRecord.h). Set through the environment:
//   QBK_TEST_NVDA_RUNNING=1   testIfRunning answers 0 (NVDA runs), else 1717;
//   QBK_TEST_NVDA_FAIL=1      every speech and braille call fails with 1717;
//   QBK_TEST_NVDA_SPEAK_MS=n  a synchronous SSML phrase takes n ms to say,
//                             ended early by a cancel or a phrase of priority 2;
//   QBK_TEST_NVDA_HANG=1      ... unless set: then nothing ends it early.
// Built without QBK_NVDA_SSML, it lacks the SSML entry point, as older
// versions of the library do.

#include "StandInRecord.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

using namespace qbk::test::standin;

namespace {

constexpr unsigned long kNotRunning = 1717; // RPC_S_UNKNOWN_IF: nobody listens

std::mutex lock;
std::condition_variable cut;
unsigned long cuts = 0; // cancels so far

unsigned long result() {
    return flag(L"QBK_TEST_NVDA_FAIL") ? kNotRunning : 0;
}

void cancelAll() {
    std::lock_guard guard(lock);
    ++cuts;
    cut.notify_all();
}

} // namespace

extern "C" {

__declspec(dllexport) unsigned long __stdcall nvdaController_testIfRunning() {
    unsigned long answer = flag(L"QBK_TEST_NVDA_RUNNING") ? 0 : kNotRunning;
    record({"testIfRunning", std::to_string(answer)});
    return answer;
}

__declspec(dllexport) unsigned long __stdcall nvdaController_speakText(const wchar_t* text) {
    record({"speakText", qbk::test::standin::text(text)});
    return result();
}

__declspec(dllexport) unsigned long __stdcall nvdaController_cancelSpeech() {
    record({"cancelSpeech"});
    cancelAll();
    return result();
}

__declspec(dllexport) unsigned long __stdcall nvdaController_brailleMessage(
    const wchar_t* message) {
    record({"brailleMessage", text(message)});
    return result();
}

#ifdef QBK_NVDA_SSML
__declspec(dllexport) unsigned long __stdcall nvdaController_speakSsml(const wchar_t* ssml,
                                                                       int symbolLevel,
                                                                       int priority,
                                                                       BOOL asynchronous) {
    record({"speakSsml", text(ssml), std::to_string(symbolLevel), std::to_string(priority),
            std::to_string(asynchronous)});
    if (priority == 2) cancelAll();
    unsigned long answer = result();
    if (asynchronous || answer != 0) return answer;
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(number(L"QBK_TEST_NVDA_SPEAK_MS"));
    const bool hang = flag(L"QBK_TEST_NVDA_HANG");
    std::unique_lock guard(lock);
    const unsigned long before = cuts;
    cut.wait_until(guard, until, [&] { return !hang && cuts != before; });
    const bool cancelled = cuts != before && !hang;
    guard.unlock();
    record({"speakSsml returns", text(ssml), cancelled ? "cancelled" : "said"});
    return answer;
}
#endif
}
