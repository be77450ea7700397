#pragma once
// Firmware files damaged the ways files get damaged (a flipped bit, line ends converted, a header
// edited by hand, a message cut or joined, something appended), each with the exact words the
// user is told. The engine's check, the window and updater-cli are all tried on the same table.
// Plain C++, so that every test program can use it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace damaged_files {

using Bytes = std::vector<uint8_t>;

// A sound type-25 file: the header (version 03.01, not encrypted, ending with F7), then three
// packets of 16 payload bytes, 53 bytes each, at file offsets 37, 90 and 143; 196 bytes in all.
// Each packet is F0 00 00 1B 12, its number from 0, 0x1A, zeros, then the payload bytes
// (packet number x 16 + i, so packet 1 holds 0x0A at byte 47, offset 83), then F7.
inline Bytes soundFile(uint32_t packets = 3, uint32_t size = 16) {
    Bytes f(37, 0);
    const uint8_t fixed[] = {0xF0, 0x00, 0x00, 0x1B, 0x12, 0x00, 0x19};
    std::copy(std::begin(fixed), std::end(fixed), f.begin());
    const uint32_t total = 37 + packets * (size + 37);
    for (int d = 0; d < 8; ++d) {
        f[size_t(7 + d)] = uint8_t((packets >> (4 * d)) & 0x0F);
        f[size_t(15 + d)] = uint8_t((size >> (4 * d)) & 0x0F);
        f[size_t(23 + d)] = uint8_t((total >> (4 * d)) & 0x0F);
    }
    f[32] = 3;
    f[34] = 1;
    f[36] = 0xF7;
    for (uint32_t p = 0; p < packets; ++p) {
        Bytes packet(size + 37, 0);
        std::copy(std::begin(fixed), std::end(fixed), packet.begin());
        packet[5] = uint8_t(p & 0x7F);
        packet[6] = 0x1A;
        for (uint32_t i = 0; i < size; ++i)
            packet[36 + i] = uint8_t((p * 16 + i) & 0x7F);
        packet.back() = 0xF7;
        f.insert(f.end(), packet.begin(), packet.end());
    }
    return f;
}

struct Case {
    std::string what;
    Bytes bytes;
    std::string says; // the whole refusal
};

inline std::vector<Case> cases() {
    const std::string never = " A damaged file is never sent; use an undamaged copy of the file.";
    const std::string damaged = "The firmware file is damaged ";
    const auto with = [](auto change) {
        Bytes f = soundFile();
        change(f);
        return f;
    };
    Bytes crlf;
    for (const uint8_t b : soundFile()) {
        if (b == 0x0A)
            crlf.push_back(0x0D);
        crlf.push_back(b);
    }
    return {
        {"a payload byte with bit 7 set", with([](Bytes& f) { f[130] = 0x8D; }),
         damaged +
             "at packet 2, byte 41 (file offset 130): 0x8D is not a data byte; inside a "
             "message every byte must be below 0x80." +
             never},
        {"line feeds turned into CR LF", crlf,
         damaged +
             "at packet 1, byte 53 (file offset 89): 0x0F where the packet must end with "
             "F7; the header gives packets of 53 bytes (16 + 37)." +
             never},
        {"a header whose packet size is one too large", with([](Bytes& f) { f[15] = 1; }),
         damaged +
             "at packet 1, byte 53 (file offset 89): F7 ends the packet after 53 bytes, "
             "but the header gives packets of 54 bytes (17 + 37)." +
             never},
        {"a header whose packet size is one too small",
         with([](Bytes& f) { f[15] = 0x0F, f[16] = 0; }),
         damaged +
             "at packet 1, byte 52 (file offset 88): 0x0F where the packet must end with "
             "F7; the header gives packets of 52 bytes (15 + 37)." +
             never},
        {"a header announcing fewer packets than follow", with([](Bytes& f) { f[7] = 2; }),
         damaged +
             "after its last packet (packet 2, file offset 143): the file goes on past the "
             "143 bytes that the header describes." +
             never},
        {"a packet's F7 missing", with([](Bytes& f) { f.erase(f.begin() + 142); }),
         damaged +
             "at packet 2, byte 53 (file offset 142): 0xF0 where the packet must end with "
             "F7; the header gives packets of 53 bytes (16 + 37)." +
             never},
        {"the header's F7 missing", with([](Bytes& f) { f[36] = 0x00; }),
         damaged +
             "in the header, byte 37 (file offset 36): 0x00 where the header must end "
             "with F7; the header is 37 bytes." +
             never},
        {"an F7 inside a packet", with([](Bytes& f) { f[162] = 0xF7; }),
         damaged +
             "at packet 3, byte 20 (file offset 162): F7 ends the packet after 20 bytes, "
             "but the header gives packets of 53 bytes (16 + 37)." +
             never},
        {"a packet that does not begin with F0", with([](Bytes& f) { f[143] = 0x00; }),
         damaged +
             "at packet 3, byte 1 (file offset 143): 0x00 where the packet must begin "
             "with F0." +
             never},
        {"a packet that is a universal message", with([](Bytes& f) { f[38] = 0x7E; }),
         damaged +
             "at packet 1, byte 2 (file offset 38): the packet begins F0 7E, a universal "
             "MIDI message, not upload data for the amp." +
             never},
        {"a status byte in the header", with([](Bytes& f) { f[5] = 0x80; }),
         damaged +
             "in the header, byte 6 (file offset 5): 0x80 is not a data byte; inside a "
             "message every byte must be below 0x80." +
             never},
        {"a header digit above 15", with([](Bytes& f) { f[7] = 0x13; }),
         damaged +
             "in the header, byte 8 (file offset 7): 0x13 is not a digit of the packet "
             "count; each of its eight bytes holds 0 to 15." +
             never},
        {"bytes after the last packet", with([](Bytes& f) {
             f.insert(f.end(), {0x0D, 0x0A});
         }),
         damaged +
             "after its last packet (packet 3, file offset 196): the file goes on past the "
             "196 bytes that the header describes." +
             never},
        {"the last F7 missing", with([](Bytes& f) { f.pop_back(); }),
         "The firmware file is incomplete: its header describes 196 bytes, but the file holds "
         "only 195 bytes."},
    };
}

} // namespace damaged_files
