#include "midi/PortNames.h"

#include <cstdint>
#include <map>

namespace updater {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the valid UTF-8 sequence at `at`, 0 when the bytes there are none.
size_t sequenceLength(std::string_view s, size_t at, uint32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if ((c & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (c & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

bool isControl(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

} // namespace

std::string displayableName(std::string_view raw) {
    std::string shown;
    shown.reserve(raw.size());
    size_t at = 0;
    while (at < raw.size()) {
        uint32_t code = 0;
        const size_t length = sequenceLength(raw, at, code);
        if (length == 0 || isControl(code)) {
            shown += kReplacement;
            at += length == 0 ? 1 : length;
        } else {
            shown.append(raw.substr(at, length));
            at += length;
        }
    }
    return shown;
}

std::vector<std::string> listedPortNames(const std::vector<PortIdentity>& ports) {
    const size_t n = ports.size();
    // Each port's candidate names, plainest first; a port moves to its next one while its name is
    // shared with another port's.
    std::vector<std::vector<std::string>> candidates(n);
    for (size_t i = 0; i < n; ++i) {
        for (const std::string* raw : {&ports[i].own, &ports[i].qualified, &ports[i].full}) {
            std::string shown = displayableName(*raw);
            if (!shown.empty() && (candidates[i].empty() || candidates[i].back() != shown))
                candidates[i].push_back(std::move(shown));
        }
        if (candidates[i].empty())
            candidates[i].push_back("(unnamed port)");
    }
    std::vector<size_t> level(n, 0);
    std::vector<std::string> names(n);
    for (bool moved = true; moved;) {
        moved = false;
        std::map<std::string, int> uses;
        for (size_t i = 0; i < n; ++i)
            ++uses[names[i] = candidates[i][level[i]]];
        for (size_t i = 0; i < n; ++i)
            if (uses[names[i]] > 1 && level[i] + 1 < candidates[i].size()) {
                ++level[i];
                moved = true;
            }
    }
    // Names still shared: the first keeps its name, the others are numbered, avoiding every name
    // already in the list.
    std::map<std::string, int> uses;
    for (const std::string& name : names)
        ++uses[name];
    std::map<std::string, bool> taken;
    for (size_t i = 0; i < n; ++i) {
        if (uses[names[i]] > 1 && taken[names[i]]) {
            for (int k = 2;; ++k) {
                std::string numbered = names[i] + " #" + std::to_string(k);
                if (uses.count(numbered) == 0 && !taken[numbered]) {
                    names[i] = std::move(numbered);
                    break;
                }
            }
        }
        taken[names[i]] = true;
    }
    return names;
}

} // namespace updater
