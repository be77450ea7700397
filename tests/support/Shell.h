#pragma once
// Small helpers for tests that drive outside tools (xdotool, xprop, xwininfo) and wait for
// what those tools report.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// The first line a shell command prints (without its line end), or "" when it fails.
inline std::string firstLine(const std::string& command) {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return {};
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    const int status = pclose(p);
    if (!got || status != 0)
        return {};
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Asks `done` every 20 ms until it holds or `limit` has passed; whether it held.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace testsupport
