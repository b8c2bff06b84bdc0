#pragma once
// Points the debug log at a fresh temporary data folder for the whole test
// process and reads it back.

#include "res/Paths.h"
#include "res/TestSystem.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qbk::test {

class TestLog {
public:
    TestLog() {
        folder = makeTempFolder();
        setEnv("QBK_DATA_DIR", folder);
        initPaths();
        openLog();
    }
    ~TestLog() { removeTree(folder); }

    // The messages logged so far, without their time and thread prefix.
    std::vector<std::string> lines() const {
        std::ifstream in(folder / "debug.txt");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            auto end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }
    int count(std::string_view message) const {
        int n = 0;
        for (const auto& line : lines())
            n += line == message;
        return n;
    }
    bool containsPrefix(std::string_view start) const {
        for (const auto& line : lines())
            if (line.starts_with(start)) return true;
        return false;
    }
    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};

// One log for the process, opened before the first test logs anything.
inline TestLog& processLog() {
    static TestLog log;
    return log;
}

} // namespace qbk::test
