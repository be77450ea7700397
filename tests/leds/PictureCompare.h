#pragma once
// Holds a picture the program draws against a reference drawing of it kept beside the tests, so
// that a change to the drawing code shows up as the pixels it moved. Set UPDATER_SAVE_PICTURES to
// a folder to get the drawn pictures there under the reference's file name.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

// The reference picture `name` in tests/<folder>/pictures of the source tree that
// UPDATER_SOURCE_DIR names (ctest sets it).
inline QString referencePicture(const char* folder, const char* name) {
    return QString::fromLocal8Bit(qgetenv("UPDATER_SOURCE_DIR")) + "/tests/" + folder +
           "/pictures/" + name;
}

// Passes when `drawn` has the reference's size and no colour channel (alpha among them) differs
// from it by more than `tolerance`, compared as the means over squares of `block` x `block`
// pixels (1: pixel for pixel; a larger square lets a material's random grain differ while every
// shape drawn on it must stay where it was). Otherwise says how many squares differ, by how much
// at most, and where the first one lies.
inline ::testing::AssertionResult matchesReference(const QImage& drawn, const QString& path,
                                                   int tolerance, int block = 1) {
    const QByteArray dir = qgetenv("UPDATER_SAVE_PICTURES");
    if (!dir.isEmpty())
        drawn.save(QDir(QString::fromLocal8Bit(dir)).filePath(QFileInfo(path).fileName()));
    QImage reference;
    if (!reference.load(path))
        return ::testing::AssertionFailure()
               << "the reference picture " << path.toStdString() << " cannot be read";
    const QImage a = drawn.convertToFormat(QImage::Format_ARGB32);
    const QImage b = reference.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "drawn " << a.width() << "x" << a.height()
                                             << ", reference " << b.width() << "x" << b.height();
    // Sums of each channel over one square.
    const auto sums = [](const QImage& image, const QRect& square) {
        std::array<long, 4> s{};
        for (int y = square.top(); y <= square.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = square.left(); x <= square.right(); ++x) {
                s[0] += qRed(line[x]);
                s[1] += qGreen(line[x]);
                s[2] += qBlue(line[x]);
                s[3] += qAlpha(line[x]);
            }
        }
        return s;
    };
    long over = 0;
    long largest = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < a.height(); y += block)
        for (int x = 0; x < a.width(); x += block) {
            const QRect square = QRect(x, y, block, block).intersected(a.rect());
            const long count = long{square.width()} * square.height();
            const std::array<long, 4> sa = sums(a, square);
            const std::array<long, 4> sb = sums(b, square);
            long d = 0;
            for (size_t c = 0; c < 4; ++c)
                d = std::max(d, std::abs(sa[c] - sb[c]));
            // The mean's difference, rounded to the nearest whole level.
            d = (d + count / 2) / count;
            largest = std::max(largest, d);
            if (d > tolerance && over++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    if (over == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << over << " squares of " << block << " x " << block << " differ from "
           << path.toStdString() << " by more than " << tolerance << " (at most " << largest
           << "), the first at " << firstX << "," << firstY;
}
