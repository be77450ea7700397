#pragma once
// Holds a picture the program draws against a reference drawing of it kept beside the tests, so
// that a change to the drawing code shows up as the pixels it moved. Set UPDATER_SAVE_PICTURES to
// a folder to get the drawn pictures there under the reference's file name.
//
// The same drawing code does not give the same bits on every machine: Qt's raster engine picks
// its SIMD code by the processor it runs on, and anti-aliasing and colour conversions round
// differently on those paths. Without SSE4.1, Qt turns the pressed buttons' premultiplied red
// glow into straight ARGB one level off in up to 63 pixels of a 66 x 66 button, the kind of
// difference that failed on other machines. So pictures are compared with a tolerance of a few
// levels, never 0, and in premultiplied ARGB: what a pixel adds to whatever lies under it. A
// straight channel of a nearly transparent edge pixel is a premultiplied one divided by its
// alpha: at alpha 15 one level of rounding there reads as 17 levels, although nobody can see it.
//
// pictures/fonts.conf (see pinTextRendering below) keeps the panel's painted texts the same on a
// machine whose fontconfig hints or anti-aliases differently.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

// How far a drawn picture may stray from its reference.
struct PictureTolerance {
    // The largest difference of any premultiplied channel (alpha among them), in levels of 255,
    // of a pixel or, with `block` > 1, of the mean over a square.
    int levels;
    // 1: pixel for pixel. N: the means over squares of N x N pixels, for a material's random
    // grain that may differ while every shape drawn on it must stay where it was. A mean cannot
    // see a shape that moves within its square, so only grain asks for more than 1.
    int block = 1;
};

// What another processor's code path or rounding may move. On the paths tried (Qt's SSE2, SSSE3,
// SSE4.1, AVX and AVX2 code, glibc's libm variants) the pictures compared premultiplied did not
// differ at all, and straight by 1 level; 2 leaves room for a path not tried (AVX-512, ARM) that
// rounds once more where two anti-aliased layers meet. A real change moves more: an edge moved by
// a pixel, a part painted over, a colour turned by a few degrees of hue, a spot 3 levels brighter
// (the cases of PictureCompareTest.cpp). No share of pixels may differ by more: the smallest real
// change, a screw or a lamp's socket gone, is itself a few dozen pixels.
inline constexpr PictureTolerance kRenderingTolerance{2, 1};

// For a picture with a random grain that is not the one its reference was drawn with (the
// wizard's backgrounds, ScreensTest.cpp): means over 8 x 8 squares. Their grain moves a square by
// up to 3.5 levels, their screws (drawn differently since) by up to 6.2: the reconnect dialog's
// lower left one is 0.3 levels short of failing. A missing screw, or a line moved into the next
// square, moves them by far more; a shape that moves within its square goes unseen. Drawn anew,
// these references could be compared with kRenderingTolerance.
inline constexpr PictureTolerance kGrainTolerance{6, 8};

// Passes when `drawn` has the reference's size and no premultiplied channel differs from it by
// more than the tolerance. Otherwise says how many pixels (or squares) differ, by how much at
// most, and where the first one lies. `name` names the reference in the message.
inline ::testing::AssertionResult picturesMatch(const QImage& drawn, const QImage& reference,
                                                PictureTolerance tolerance,
                                                const std::string& name = "the reference") {
    // Tolerance 0 asks for the same bits from every processor's code path, which Qt does not
    // give; it would pass only on the machine that drew the reference.
    if (tolerance.levels < 1 || tolerance.block < 1)
        return ::testing::AssertionFailure()
               << "a picture is compared with at least 1 level in squares of at least 1 pixel, not "
               << tolerance.levels << " levels in squares of " << tolerance.block;
    const QImage a = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "drawn " << a.width() << "x" << a.height() << ", "
                                             << name << " " << b.width() << "x" << b.height();
    const int block = tolerance.block;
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
            if (d > tolerance.levels && over++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    if (over == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (block == 1)
        failure << over << " pixels";
    else
        failure << over << " squares of " << block << " x " << block;
    return failure << " differ from " << name << " by more than " << tolerance.levels
                   << " levels (at most " << largest << "), the first at " << firstX << ","
                   << firstY;
}

// The reference picture `name` in tests/<folder>/pictures of the source tree that
// UPDATER_SOURCE_DIR names (ctest sets it).
inline QString referencePicture(const char* folder, const char* name) {
    return QString::fromLocal8Bit(qgetenv("UPDATER_SOURCE_DIR")) + "/tests/" + folder +
           "/pictures/" + name;
}

// `drawn` against the reference picture in the file `path` (see picturesMatch).
inline ::testing::AssertionResult
matchesReference(const QImage& drawn, const QString& path,
                 PictureTolerance tolerance = kRenderingTolerance) {
    const QByteArray dir = qgetenv("UPDATER_SAVE_PICTURES");
    if (!dir.isEmpty())
        drawn.save(QDir(QString::fromLocal8Bit(dir)).filePath(QFileInfo(path).fileName()));
    QImage reference;
    if (!reference.load(path))
        return ::testing::AssertionFailure()
               << "the reference picture " << path.toStdString() << " cannot be read";
    return picturesMatch(drawn, reference, tolerance, path.toStdString());
}

// Makes the painted texts of the panel pictures (its scale numbers and captions, in DejaVu Sans
// from fonts-dejavu-core) come out as in the references whatever this machine's fontconfig says
// about hinting and anti-aliasing: tests/gui/panel/pictures/fonts.conf reads the machine's own
// configuration, so the same fonts are found, and then sets what the references were drawn with
// (Debian's defaults). A machine set to full hinting, or to no anti-aliasing, would otherwise
// move hundreds of pixels of the panel's texts by up to 216 levels. Call it before the
// application object exists (fontconfig reads its configuration once); a test file does so by
// initialising a variable with it.
inline bool pinTextRendering() {
    const QByteArray source = qgetenv("UPDATER_SOURCE_DIR");
    if (source.isEmpty())
        return false;
    const QByteArray file = source + "/tests/gui/panel/pictures/fonts.conf";
    if (!QFileInfo::exists(QString::fromLocal8Bit(file)))
        return false;
    return qputenv("FONTCONFIG_FILE", file);
}
