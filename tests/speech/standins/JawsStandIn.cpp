// A stand-in for JAWS's automation object: an in-process COM server whose
// IDispatch has SayString (text, flush), StopSpeech () and RunFunction
// (script call), each recording its call (StandInRecord.h). DllRegisterServer
// registers it under JAWS's ProgID in HKLM\Software\Classes, as the reader's
// installer does; the test fixture runs regsvr32 on it in the test's Wine
// prefix. QBK_TEST_JAWS_FAIL=1 makes every call fail (E_FAIL).
// Arguments of the wrong type are refused as a real late-bound object would.

#include "StandInRecord.h"

#include <atomic>
#include <string>

#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

using namespace qbk::test::standin;

namespace {

// {e1795bf7-721f-43af-a805-ef7f96e75cf4}: ours, not the reader's.
const CLSID kClsid = {0xe1795bf7, 0x721f, 0x43af, {0xa8, 0x05, 0xef, 0x7f, 0x96, 0xe7, 0x5c, 0xf4}};
// The same identifier as kClsid, in the form the registry uses. The two must agree, or COM would
// load this library and DllGetClassObject would refuse the class.
const wchar_t kClsidText[] = L"{e1795bf7-721f-43af-a805-ef7f96e75cf4}";
const wchar_t kProgId[] = L"FreedomSci.JawsApi";

// This library's own module handle, kept so that registration writes the path of the DLL and not
// of the program that loaded it.
HMODULE self = nullptr;
// Live objects and server locks; the library may be unloaded only when both are zero.
std::atomic<long> objects{0};
std::atomic<long> locks{0};

enum : DISPID { kSayString = 1, kStopSpeech = 2, kRunFunction = 3 };

// Callers have to bind late: they ask GetIDsOfNames for a method's number and pass it to Invoke,
// which checks the arguments, records the call and then answers. The object deletes itself on its
// last Release.
class JawsApi final : public IDispatch {
public:
    JawsApi() { ++objects; }
    ~JawsApi() { --objects; }

    HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++refs; }
    ULONG __stdcall Release() override {
        // The count is copied first because the members are gone after the delete.
        ULONG left = --refs;
        if (left == 0) {
            record({"Release"});
            delete this;
        }
        return left;
    }

    HRESULT __stdcall GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

    // Resolves a single method name per call, ignoring case as Automation names do. Argument names
    // are not supported.
    HRESULT __stdcall GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                    DISPID* ids) override {
        if (count != 1 || !names || !ids) return DISP_E_UNKNOWNNAME;
        const struct {
            const wchar_t* name;
            DISPID id;
        } methods[] = {{L"SayString", kSayString},
                       {L"StopSpeech", kStopSpeech},
                       {L"RunFunction", kRunFunction}};
        for (const auto& m : methods)
            if (_wcsicmp(names[0], m.name) == 0) {
                ids[0] = m.id;
                return S_OK;
            }
        ids[0] = DISPID_UNKNOWN;
        // An unknown name leaves a line in the record, so a misspelt method shows up in a test's
        // list of calls.
        record({"GetIDsOfNames", text(names[0])});
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT __stdcall Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO*, UINT*) override {
        if (!(flags & DISPATCH_METHOD) || !params || params->cNamedArgs != 0)
            return DISP_E_MEMBERNOTFOUND;
        // Arguments arrive last first.
        const UINT n = params->cArgs;
        // For SayString(text, flush) n is 2, so arg(0) is rgvarg[1], the text, and arg(1) is
        // rgvarg[0], the flag. Each case checks n before it uses this.
        auto arg = [&](UINT i) -> VARIANT& { return params->rgvarg[n - 1 - i]; };
        // A call told to fail is still recorded, marked "failed". One with the wrong count or type
        // of arguments returns earlier and leaves no line.
        HRESULT hr = flag(L"QBK_TEST_JAWS_FAIL") ? E_FAIL : S_OK;
        switch (id) {
        case kSayString:
            if (n != 2) return DISP_E_BADPARAMCOUNT;
            if (arg(0).vt != VT_BSTR || arg(1).vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
            record({"SayString", bstr(arg(0).bstrVal),
                    arg(1).boolVal == VARIANT_TRUE ? "flush" : "queue",
                    hr == S_OK ? "ok" : "failed"});
            break;
        case kStopSpeech:
            if (n != 0) return DISP_E_BADPARAMCOUNT;
            record({"StopSpeech", hr == S_OK ? "ok" : "failed"});
            break;
        case kRunFunction:
            if (n != 1) return DISP_E_BADPARAMCOUNT;
            if (arg(0).vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
            record({"RunFunction", bstr(arg(0).bstrVal), hr == S_OK ? "ok" : "failed"});
            break;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        // The caller may pass no result, and a failed call leaves it untouched.
        if (result && hr == S_OK) {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
        }
        return hr;
    }

private:
    static std::string bstr(BSTR value) {
        // A null BSTR is a valid empty string. The length comes from SysStringLen, so a null
        // character inside the text does not cut it short.
        return value ? escaped(utf8(value, SysStringLen(value))) : std::string();
    }

    // Starts at 1, a reference that belongs to whoever created the object.
    std::atomic<ULONG> refs{1};
};

// There is one static factory, so its reference counts are constants and it is never deleted; it
// does not keep the library loaded either.
class Factory final : public IClassFactory {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return 2; }
    ULONG __stdcall Release() override { return 1; }
    HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new JawsApi;
        HRESULT hr = object->QueryInterface(iid, out);
        // Gives up the creation reference. After a successful query the count goes 1, 2, 1 and the
        // caller owns the object; after a failed one it goes from 1 to 0 and the object is deleted
        // here.
        object->Release();
        if (SUCCEEDED(hr)) record({"CreateInstance"});
        return hr;
    }
    HRESULT __stdcall LockServer(BOOL lock) override {
        lock ? ++locks : --locks;
        return S_OK;
    }
};

Factory factory;

// A null name sets the key's default value. Missing parent keys are created on the way.
bool setValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "Both" takes (4 + 1) * 2 = 10.
    LONG r = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return r == ERROR_SUCCESS;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

HRESULT __stdcall DllCanUnloadNow() {
    return objects.load() == 0 && locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT __stdcall DllRegisterServer() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut, and registering a cut path would point COM at
    // no file.
    if (n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
    const std::wstring classes = L"Software\\Classes\\";
    const std::wstring clsidKey = classes + L"CLSID\\" + kClsidText;
    // The chain runs from ProgID to CLSID to the DLL's path, the order in which COM follows it.
    // The first failure stops the rest, and keys already written stay. "Both" lets the object be
    // created directly in the caller's apartment, whichever kind it is.
    bool ok = setValue(classes + kProgId, nullptr, L"JAWS automation stand-in") &&
              setValue(classes + kProgId + L"\\CLSID", nullptr, kClsidText) &&
              setValue(clsidKey, nullptr, L"JAWS automation stand-in") &&
              setValue(clsidKey + L"\\ProgID", nullptr, kProgId) &&
              setValue(clsidKey + L"\\InprocServer32", nullptr, std::wstring(path, n)) &&
              setValue(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Both");
    return ok ? S_OK : SELFREG_E_CLASS;
}

// The results are ignored, so removing what was never registered also succeeds.
HRESULT __stdcall DllUnregisterServer() {
    const std::wstring classes = L"Software\\Classes\\";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classes + kProgId).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classes + L"CLSID\\" + kClsidText).c_str());
    return S_OK;
}
}
