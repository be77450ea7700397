#pragma once
// Firmware images made for tests and benchmarks.

#include <QByteArray>

#include <cstdint>

// A type-25 image: header, then `count` packets of `size` + 37 bytes whose bytes tell their
// packet number and offset, so a test can see which bytes went where.
inline QByteArray makeImage(int count, int size, const char version[4] = "\x00\x03\x00\x01",
                            int encryption = 1) {
    QByteArray img(37, '\0');
    img[0] = char(0xF0);
    img[3] = 0x1B;
    img[4] = 0x12;
    img[6] = 25;
    auto digits = [&](int at, uint32_t v) {
        for (int i = 0; i < 8; ++i)
            img[at + i] = char((v >> (4 * i)) & 0x0F);
    };
    const uint32_t total = 37 + uint32_t(count) * uint32_t(size + 37);
    digits(7, uint32_t(count));
    digits(15, uint32_t(size));
    digits(23, total);
    for (int i = 0; i < 4; ++i)
        img[31 + i] = version[i];
    img[35] = char(encryption);
    img[36] = char(0xF7);
    for (int p = 0; p < count; ++p) {
        QByteArray packet(size + 37, '\0');
        packet[0] = char(0xF0);
        packet[1] = 0x00;
        packet[2] = 0x00;
        packet[3] = 0x1B;
        packet[4] = 0x12;
        packet[5] = char(p & 0x7F);
        for (int k = 6; k < packet.size() - 1; ++k)
            packet[k] = char((p * 31 + k) & 0x7F);
        packet[packet.size() - 1] = char(0xF7);
        img += packet;
    }
    return img;
}
