/*
 * Subclasses a window so that its WM_GETOBJECT request for the UI Automation root is answered with
 * a Provider, a small COM object holding the window's current text. The window's handle leads to
 * its provider through one map, and the free functions at the end look it up there to change the
 * text or raise events. They do nothing for a window that was never attached, so
 * attachFrameProvider has to come first. WM_DESTROY undoes the attachment: the subclass, the map
 * entry and the reference they stood for all go together.
 */
#include "shell/access/FrameUiaProvider.h"

#include "res/Paths.h"

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <atomic>
#include <map>
#include <mutex>

namespace qbk::win {

namespace {

// The SDK's values; the MinGW headers lack these.
constexpr PROPERTYID kControlTypeProperty = 30003;
constexpr PROPERTYID kNameProperty = 30005;
constexpr PROPERTYID kHasKeyboardFocusProperty = 30008;
constexpr PROPERTYID kIsKeyboardFocusableProperty = 30009;
constexpr PROPERTYID kIsEnabledProperty = 30010;
constexpr long kCustomControlType = 50025;
constexpr EVENTID kFocusChangedEvent = 20005;
constexpr int kNotificationKindOther = 4;
constexpr int kNotificationProcessingAll = 2;
constexpr UINT_PTR kSubclassId = 0x5142; // ours among the window's subclasses
constexpr long kUiaRootObjectId = -25;

// UIAutomationCore's functions as the SDK declares them (MinGW's own header
// does not compile as C++: a parameter there is named `new`).
using ReturnProvider = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
using HostFromHwnd = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
using RaiseProperty = HRESULT(WINAPI*)(IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT);
using RaiseEvent = HRESULT(WINAPI*)(IRawElementProviderSimple*, EVENTID);
using RaiseNotification = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);

// The functions of UIAutomationCore.dll, any of which may be missing.
struct UiaCore {
    ReturnProvider returnProvider = nullptr;
    HostFromHwnd hostFromHwnd = nullptr;
    RaiseProperty raiseProperty = nullptr;
    RaiseEvent raiseEvent = nullptr;
    BOOL(WINAPI* clientsListening)() = nullptr;
    RaiseNotification raiseNotification = nullptr;

    UiaCore() {
        HMODULE dll =
            ::LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dll) {
            log("screen reader: no UI Automation on this system");
            return;
        }
        // Each slot has its own function type, so the cast takes its target from the slot passed
        // in. An export that is not found leaves its slot null, and callers test the slot before
        // using it.
        auto find = [dll](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                reinterpret_cast<void*>(::GetProcAddress(dll, name)));
        };
        find(returnProvider, "UiaReturnRawElementProvider");
        find(hostFromHwnd, "UiaHostProviderFromHwnd");
        find(raiseProperty, "UiaRaiseAutomationPropertyChangedEvent");
        find(raiseEvent, "UiaRaiseAutomationEvent");
        find(clientsListening, "UiaClientsAreListening");
        find(raiseNotification, "UiaRaiseNotificationEvent");
        if (!raiseNotification)
            log("screen reader: the system raises no UI Automation notifications");
    }
    // Without the export this answers false, so name and focus events are then not raised at all.
    bool listening() const { return clientsListening && clientsListening(); }
};

// Loaded on first use and kept for the life of the process. The library is not freed, so the
// pointers stay valid, and its log lines appear at most once.
const UiaCore& core() {
    static const UiaCore loaded;
    return loaded;
}

// Reference counted: it starts with one reference, held on behalf of the window, and clients add
// their own through QueryInterface. It can therefore outlive the window while a client still holds
// it.
class Provider final : public IRawElementProviderSimple {
public:
    explicit Provider(HWND window) : window(window) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (id == __uuidof(IUnknown) || id == __uuidof(IRawElementProviderSimple)) {
            *out = static_cast<IRawElementProviderSimple*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied out first, because the members are gone after the delete.
        const ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
        if (!options) return E_POINTER;
        *options = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider |
                                                ProviderOptions_UseComThreading);
        return S_OK;
    }
    // Success with a null pointer means that the element supports no control pattern, such as
    // invoke or scroll.
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    // A property not listed here stays VT_EMPTY with S_OK, which tells UI Automation that this
    // provider has no answer, so the host provider's is used.
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* value) override {
        if (!value) return E_POINTER;
        ::VariantInit(value);
        switch (id) {
        case kControlTypeProperty:
            value->vt = VT_I4;
            value->lVal = kCustomControlType;
            break;
        case kNameProperty: {
            std::lock_guard guard(lock);
            value->vt = VT_BSTR;
            value->bstrVal = ::SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
            break;
        }
        case kIsKeyboardFocusableProperty:
        case kIsEnabledProperty:
            value->vt = VT_BOOL;
            value->boolVal = VARIANT_TRUE;
            break;
        case kHasKeyboardFocusProperty:
            value->vt = VT_BOOL;
            // GetFocus sees only the focus of the calling thread's own windows, so this relies on
            // the COM threading asked for in get_ProviderOptions.
            value->boolVal = ::GetFocus() == window ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_HostRawElementProvider(IRawElementProviderSimple** host) override {
        if (!host) return E_POINTER;
        *host = nullptr;
        if (!core().hostFromHwnd) return S_OK;
        return core().hostFromHwnd(window, host);
    }

    // Swaps the name; the old one.
    std::wstring swapName(const std::wstring& text) {
        // The lock guards every access to the name after construction, so a reader copies the
        // whole old text or the whole new one.
        std::lock_guard guard(lock);
        std::wstring old = name;
        name = text;
        return old;
    }
    std::wstring currentName() {
        std::lock_guard guard(lock);
        return name;
    }

private:
    std::atomic<ULONG> refs{1};
    const HWND window;
    std::mutex lock;
    std::wstring name{L"Quellbeck"};
};

// Window thread only.
std::map<HWND, Provider*>& providers() {
    static std::map<HWND, Provider*> all;
    return all;
}

Provider* providerOf(void* hwnd) {
    // A find, not operator[], which would insert a null entry for a window that has none.
    auto found = providers().find(static_cast<HWND>(hwnd));
    return found == providers().end() ? nullptr : found->second;
}

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR data) {
    auto* provider = reinterpret_cast<Provider*>(data);
    // The object id is 32 bits wide and may arrive zero-extended in a 64-bit lParam:
    // 0x00000000FFFFFFE7 becomes -25 only after the cast to long. Other object ids go on to the
    // default handling.
    if (message == WM_GETOBJECT && static_cast<long>(lParam) == kUiaRootObjectId &&
        core().returnProvider)
        return core().returnProvider(window, wParam, lParam, provider);
    if (message == WM_DESTROY) {
        // Clients holding the element are told it is gone.
        if (core().returnProvider) core().returnProvider(window, 0, 0, nullptr);
        ::RemoveWindowSubclass(window, frameProc, kSubclassId);
        // The entry goes before the reference, so no lookup can find a provider that Release has
        // deleted.
        providers().erase(window);
        provider->Release();
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

// The caller owns the string and must pass the result to VariantClear.
VARIANT textVariant(const std::wstring& text) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

} // namespace

void attachFrameProvider(void* hwnd) {
    if (!hwnd || providerOf(hwnd)) return;
    auto* provider = new Provider(static_cast<HWND>(hwnd));
    if (!::SetWindowSubclass(static_cast<HWND>(hwnd), frameProc, kSubclassId,
                             reinterpret_cast<DWORD_PTR>(provider))) {
        // Drops the only reference, which deletes the provider. With no map entry made, a later
        // call tries again.
        provider->Release();
        return;
    }
    // Entered only once the subclass is in place, since frameProc is what removes the entry.
    providers()[static_cast<HWND>(hwnd)] = provider;
}

void setFrameName(void* hwnd, const std::wstring& name, bool notify) {
    Provider* provider = providerOf(hwnd);
    if (!provider) return;
    // The new name is stored before any event, so a client that reacts by asking for the name gets
    // the new one. It is stored even when nothing is raised.
    const std::wstring old = provider->swapName(name);
    if (!notify || !core().raiseProperty || !core().listening()) return;
    VARIANT before = textVariant(old);
    VARIANT after = textVariant(name);
    core().raiseProperty(provider, kNameProperty, before, after);
    ::VariantClear(&before);
    ::VariantClear(&after);
}

std::wstring frameName(void* hwnd) {
    Provider* provider = providerOf(hwnd);
    return provider ? provider->currentName() : std::wstring();
}

// Leaves the element's name as it is. True means that the system accepted the call, not that the
// text was spoken.
bool raiseFrameNotification(void* hwnd, const std::wstring& text) {
    Provider* provider = providerOf(hwnd);
    if (!provider || text.empty() || !core().raiseNotification) return false;
    BSTR said = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const HRESULT result = core().raiseNotification(provider, kNotificationKindOther,
                                                    kNotificationProcessingAll, said, nullptr);
    ::SysFreeString(said);
    return SUCCEEDED(result);
}

void raiseFrameFocus(void* hwnd) {
    Provider* provider = providerOf(hwnd);
    if (provider && core().raiseEvent && core().listening())
        core().raiseEvent(provider, kFocusChangedEvent);
}

} // namespace qbk::win
