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
#include <cstdlib>
#include <sstream>

// The reference picture `name` in tests/<folder>/pictures of the source tree that
// UPDATER_SOURCE_DIR names (ctest sets it).
inline QString referencePicture(const char* folder, const char* name) {
    return QString::fromLocal8Bit(qgetenv("UPDATER_SOURCE_DIR")) + "/tests/" + folder +
           "/pictures/" + name;
}

// Passes when `drawn` has the reference's size and no colour channel (alpha among them) of any
// pixel differs from it by more than `tolerance`; otherwise says how many pixels differ, by how
// much at most, and where the first one lies.
inline ::testing::AssertionResult matchesReference(const QImage& drawn, const QString& path,
                                                   int tolerance) {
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
    long over = 0;
    int largest = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max(
                {std::abs(qRed(la[x]) - qRed(lb[x])), std::abs(qGreen(la[x]) - qGreen(lb[x])),
                 std::abs(qBlue(la[x]) - qBlue(lb[x])), std::abs(qAlpha(la[x]) - qAlpha(lb[x]))});
            largest = std::max(largest, d);
            if (d > tolerance && over++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    if (over == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << over << " pixels differ from " << path.toStdString() << " by more than " << tolerance
           << " (at most " << largest << "), the first at " << firstX << "," << firstY;
}
