#pragma once
// Where the main window's 36 lamps sit: designer name, ring (the lamp's Tag) and position (Left,
// Top in the window's client area), listed in ring order, each ring clockwise from about seven
// o'clock. The panel picture draws the lamps' sockets from the same table, so pictures and lamps
// cannot drift apart.

#include <array>
#include <cstddef>

namespace updater {

struct LampPlace {
    const char* name;
    int ring;
    int left;
    int top;
};

inline constexpr int kLampsPerRing = 12;
inline constexpr int kRingCount = 3;

inline constexpr std::array<LampPlace, kLampsPerRing* kRingCount> kLampLayout = {{
    {"sLED1", 0, 102, 171},      {"LEDImage1", 0, 80, 159},   {"LEDImage3", 0, 67, 137},
    {"LEDImage4", 0, 67, 112},   {"LEDImage5", 0, 80, 90},    {"LEDImage6", 0, 102, 78},
    {"LEDImage12", 0, 128, 77},  {"LEDImage11", 0, 149, 89},  {"LEDImage10", 0, 162, 111},
    {"LEDImage9", 0, 162, 138},  {"LEDImage8", 0, 149, 160},  {"LEDImage7", 0, 128, 172},
    {"LEDImage2", 1, 329, 172},  {"LEDImage13", 1, 307, 159}, {"LEDImage14", 1, 294, 137},
    {"LEDImage15", 1, 294, 112}, {"LEDImage16", 1, 307, 90},  {"LEDImage17", 1, 329, 78},
    {"LEDImage23", 1, 354, 77},  {"LEDImage22", 1, 378, 90},  {"LEDImage21", 1, 389, 112},
    {"LEDImage20", 1, 389, 137}, {"LEDImage19", 1, 378, 160}, {"LEDImage18", 1, 354, 172},
    {"LEDImage24", 2, 560, 172}, {"LEDImage25", 2, 537, 159}, {"LEDImage26", 2, 525, 137},
    {"LEDImage27", 2, 525, 112}, {"LEDImage28", 2, 537, 90},  {"LEDImage29", 2, 560, 78},
    {"LEDImage35", 2, 585, 77},  {"LEDImage34", 2, 607, 90},  {"LEDImage33", 2, 619, 112},
    {"LEDImage32", 2, 619, 138}, {"LEDImage31", 2, 607, 159}, {"LEDImage30", 2, 585, 172},
}};

// The lamp at a ring position (0 .. 11).
constexpr const LampPlace& lampAt(int ring, int position) {
    return kLampLayout[static_cast<std::size_t>(ring * kLampsPerRing + position)];
}

// The number in a lamp's designer name: 0 for sLED1, n for LEDImage<n>.
constexpr int lampNumber(const LampPlace& lamp) {
    int n = 0;
    for (const char* c = lamp.name; *c; ++c)
        if (*c >= '0' && *c <= '9')
            n = n * 10 + (*c - '0');
    return lamp.name[0] == 's' ? 0 : n;
}

// Every number from 0 to 35 names exactly one lamp.
constexpr bool eachLampNumberOnce() {
    std::array<bool, kLampLayout.size()> seen{};
    for (const LampPlace& lamp : kLampLayout) {
        const int n = lampNumber(lamp);
        if (n < 0 || n >= static_cast<int>(seen.size()) || seen[static_cast<std::size_t>(n)])
            return false;
        seen[static_cast<std::size_t>(n)] = true;
    }
    return true;
}
static_assert(eachLampNumberOnce());

// The lamps in name order (sLED1, LEDImage1 .. LEDImage35), the order the main window creates
// them in: indexes into kLampLayout.
constexpr std::array<std::size_t, kLampLayout.size()> lampsInNameOrder() {
    std::array<std::size_t, kLampLayout.size()> order{};
    for (std::size_t i = 0; i < kLampLayout.size(); ++i)
        order[static_cast<std::size_t>(lampNumber(kLampLayout[i]))] = i;
    return order;
}

} // namespace updater
