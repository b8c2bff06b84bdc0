#pragma once
// What the screen-reader stand-ins share: every call they take is appended as
// one UTF-8 line, "name<TAB>argument<TAB>...", to the file named by
// QBK_TEST_READER_RECORD, so that a test reads exactly what a reader was
// handed. Tabs, line breaks and backslashes inside texts are written as \t,
// \n, \r and \\. Their behaviour is set through the process's environment,
// read at every call, so a test can change it while the program runs.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace qbk::test::standin {

inline std::wstring environment(const wchar_t* name) {
    wchar_t value[512];
    DWORD n = GetEnvironmentVariableW(name, value, 512);
    return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

inline bool flag(const wchar_t* name) {
    return environment(name) == L"1";
}

inline unsigned long number(const wchar_t* name) {
    std::wstring value = environment(name);
    return value.empty() ? 0 : std::wcstoul(value.c_str(), nullptr, 10);
}

inline std::string utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                            nullptr);
    return out;
}

inline std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

inline std::string text(const wchar_t* value) {
    return value ? escaped(utf8(value, wcslen(value))) : std::string("(null)");
}

// Appends one line; any thread.
inline void record(const std::vector<std::string>& fields) {
    static std::mutex lock;
    std::wstring file = environment(L"QBK_TEST_READER_RECORD");
    if (file.empty()) return;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    line += '\n';
    std::lock_guard guard(lock);
    if (std::FILE* out = _wfopen(file.c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    }
}

} // namespace qbk::test::standin
