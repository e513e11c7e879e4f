// The pictures built into the program: the schematic bitmap's format and contents, the wiring
// its drawing shows, and the icon in both of its forms (Qt resource and Windows icon file).
#include "resources/Resources.h"
#include "resources/draw/icon.h"
#include "resources/draw/schematic.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened comes back as an empty array, not as an error. Callers catch that
// through their size checks, so each has to check before it reads at an offset.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// This and the two readers below convert from little-endian, the byte order of BMP and ICO fields,
// on any host. None checks bounds: offset plus the field's width must lie within b.
quint32 U32(const QByteArray& b, int offset) {
    return qFromLittleEndian<quint32>(b.constData() + offset);
}
quint16 U16(const QByteArray& b, int offset) {
    return qFromLittleEndian<quint16>(b.constData() + offset);
}
qint32 I32(const QByteArray& b, int offset) {
    return qFromLittleEndian<qint32>(b.constData() + offset);
}

// Works on the raw bytes because an image decoded from them would no longer show how its header
// was written.
TEST(SchematicPicture, IsAnUncompressed24BitBitmapOf603By379WithNoResolution) {
    const QByteArray bmp = ReadAll(QString::fromLatin1(SchematicResource));
    // Stops the test here on a missing or short file, since the header reads below go as far as
    // byte 45.
    ASSERT_GE(bmp.size(), 54) << "the bitmap is not built into the program";
    // BMP rows are padded to a multiple of four bytes: 603 pixels take 1809 bytes, rounded up to
    // 1812, so 379 rows take 686748 bytes and the whole file 686802.
    const int stride = (603 * 3 + 3) / 4 * 4;
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(U32(bmp, 2), static_cast<quint32>(bmp.size()));
    EXPECT_EQ(U32(bmp, 10), 54u); // pixels right after the two headers
    EXPECT_EQ(U32(bmp, 14), 40u); // BITMAPINFOHEADER
    EXPECT_EQ(I32(bmp, 18), 603);
    EXPECT_EQ(I32(bmp, 22), 379); // positive: rows bottom-up
    EXPECT_EQ(U16(bmp, 26), 1);
    EXPECT_EQ(U16(bmp, 28), 24);
    EXPECT_EQ(U32(bmp, 30), 0u); // BI_RGB
    // The format allows a zero image size for uncompressed pixels; this bitmap has to state the
    // real one.
    EXPECT_EQ(U32(bmp, 34), static_cast<quint32>(stride * 379));
    EXPECT_EQ(I32(bmp, 38), 0); // biXPelsPerMeter
    EXPECT_EQ(I32(bmp, 42), 0); // biYPelsPerMeter
    EXPECT_EQ(bmp.size(), 54 + stride * 379);
}

TEST(SchematicPicture, UsesOnlyItsInksAndLosesNothingButMarginToTheClippedStrip) {
    const QImage picture = SchematicPicture().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(603, 379));
    const QRgb white = qRgb(255, 255, 255), grey = qRgb(165, 165, 165);
    const std::set<QRgb> inks = {white, qRgb(165, 75, 75), qRgb(75, 165, 75), qRgb(49, 112, 22),
                                 grey};
    std::set<QRgb> used;
    int strayInk = 0, lostInk = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Forces the alpha byte to 255, as qRgb does, so that colours compare equal on red,
            // green and blue alone.
            const QRgb c = picture.pixel(x, y) | 0xFF000000u;
            used.insert(c);
            strayInk += inks.contains(c) ? 0 : 1;
            // The strip is the ten rightmost columns, 593 to 602, and the two bottom rows, 377 and
            // 378.
            const bool clipped = x >= 593 || y >= 377;
            // The clipped strip may hold only the legend frame's outermost column.
            if (clipped && c != white && !(x == 593 && y < 377 && c == grey))
                ++lostInk;
        }
    }
    EXPECT_EQ(strayInk, 0) << "pixels in colours other than the drawing's inks";
    // Stricter than the stray count: each ink must also appear somewhere in the picture.
    EXPECT_EQ(used, inks);
    EXPECT_EQ(lostInk, 0) << "drawing in the part the info window does not show";
    // Keeps the exemption for column 593 meaningful: if the frame moved or vanished, the loop
    // above would still pass but this count would be zero.
    int frameColumn = 0;
    for (int y = 0; y < 377; ++y)
        frameColumn += (picture.pixel(593, y) | 0xFF000000u) == grey ? 1 : 0;
    EXPECT_GT(frameColumn, 0) << "the legend frame should reach the clipped strip";
}

TEST(SchematicPicture, ShowsTheAdaptersWiringWithoutDraftingFaults) {
    const draw::SchematicDrawing drawing = draw::DrawSchematic();
    for (const std::string& problem : drawing.problems)
        ADD_FAILURE() << problem;

    using Net = std::set<std::string>;
    // Each inner set is one net, listed by its pins in any order. A pin joined to nothing forms a
    // net of its own, as CANNON9.1 does.
    const std::set<Net> expected = {
        {"GND", "JP1.1", "IC3.2", "C2.2", "C1.2", "C7.-", "IC1P.15", "C6.+", "CANNON9.5", "T1.C",
         "T2.C", "IC2.1", "IC2.2", "IC2.3", "IC2.4", "IC2.7", "LED1.C", "LED2.C", "JP3.3"},
        {"+5V", "IC3.3", "C1.1", "C7.+", "IC1P.16", "C5.-", "RSDA.1", "RSCL.1", "IC2.8"},
        {"JP1.2", "IC3.1", "C2.1"}, // 9 V in
        {"IC1.1", "C3.+"},
        {"IC1.3", "C3.-"},
        {"IC1.4", "C4.+"},
        {"IC1.5", "C4.-"},
        {"IC1.2", "C5.+"},
        {"IC1.6", "C6.-"},
        {"IC2.5", "JP3.2", "T1.E", "RSDA.2", "IC1.10", "JP2.2"}, // SDA
        {"IC2.6", "JP3.1", "T2.E", "RSCL.2", "IC1.11", "JP2.4"}, // SCL
        {"IC1.9", "ROUT_SDA.1"},
        {"ROUT_SDA.2", "T1.B"},
        {"IC1.12", "ROUT_SCL.1"},
        {"ROUT_SCL.2", "T2.B"},
        {"IC1.14", "CANNON9.6"}, // T1OUT -> DSR
        {"IC1.7", "CANNON9.8"},  // T2OUT -> CTS
        {"IC1.13", "CANNON9.7"}, // RTS -> R1IN
        {"IC1.8", "CANNON9.4"},  // DTR -> R2IN
        {"JP2.1", "RD_SDA.1"},
        {"RD_SDA.2", "LED1.A"},
        {"JP2.3", "RD_SCL.1"},
        {"RD_SCL.2", "LED2.A"},
        {"CANNON9.1"},
        {"CANNON9.2"},
        {"CANNON9.3"},
        {"CANNON9.9"},
    };
    // Net names are dropped and only the pin groups compared, so renaming a net passes, while a
    // broken wire (one group split) or a short (two groups merged) fails.
    std::set<Net> drawn;
    for (const auto& [name, pins] : drawing.nets)
        drawn.insert(pins);
    EXPECT_EQ(drawn, expected);
}

TEST(ApplicationIcon, HasEverySizeEachWithATransparentBackground) {
    const QIcon icon = ApplicationIcon();
    QList<QSize> sizes;
    for (int size : draw::IconSizes)
        sizes << QSize(size, size);
    // Compares lists, so the icon must report its sizes in the order of IconSizes.
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), size);
        ASSERT_TRUE(image.hasAlphaChannel());
        const int last = size.width() - 1;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0); // the corners opposite the marker
        EXPECT_EQ(qAlpha(image.pixel(last, last)), 0);
        int opaque = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
        // Guards against a blank or nearly blank picture: at size 32, more than 128 of the 1024
        // pixels must be fully opaque.
        EXPECT_GT(opaque, size.width() * size.height() / 8);
    }
}

// Each PNG holds exactly the pixels drawn (drawing the largest takes seconds, so up to 128), and
// deflate has made it far smaller than they are.
TEST(ApplicationIcon, ItsPngFilesHoldTheDrawnPixelsCompressed) {
    for (int size : draw::IconSizes) {
        SCOPED_TRACE(size);
        const QByteArray png = ReadAll(QStringLiteral(":/resources/mainicon_%1.png").arg(size));
        const qsizetype pixelBytes = qsizetype{size} * size * 4;
        // At 128 the raw pixels are 65536 bytes, so the file must stay under 8192. Smaller sizes
        // need only beat the raw size, as PNG's fixed overhead weighs more there. An empty file
        // would pass here and fails at the dimensions check below.
        EXPECT_LT(png.size(), size >= 128 ? pixelBytes / 8 : pixelBytes);
        // RGBA8888 fixes the byte order in memory as R, G, B, A on any host, which the memcmp
        // against the drawn bytes relies on.
        const QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(image.size(), QSize(size, size));
        if (size > 128)
            continue;
        const draw::RgbaImage drawn = draw::DrawIcon(size);
        const auto rowBytes = static_cast<std::size_t>(size) * 4;
        // The drawn rows are packed without gaps, so row y starts at y * size * 4; going row by
        // row also names the first row that differs.
        for (int y = 0; y < size; ++y)
            ASSERT_EQ(0, std::memcmp(image.constScanLine(y),
                                     drawn.rgba.data() + rowBytes * static_cast<std::size_t>(y),
                                     rowBytes))
                << "row " << y;
    }
}

// Below 256 pixels each entry is a 32-bit bitmap with alpha; 256 (written 0) is a PNG.
TEST(IconFile, HoldsEverySizeAs32BitImagesWithAlpha) {
    const QByteArray ico = ReadAll(QStringLiteral(PROGRAMMER_ICON_FILE));
    ASSERT_GE(ico.size(), 6);
    EXPECT_EQ(U16(ico, 0), 0);
    EXPECT_EQ(U16(ico, 2), 1); // an icon, not a cursor
    // Must hold before the loop, which takes directory entry i to be the image for IconSizes[i].
    ASSERT_EQ(U16(ico, 4), draw::IconSizes.size());
    for (std::size_t i = 0; i < draw::IconSizes.size(); ++i) {
        const int size = draw::IconSizes[i];
        SCOPED_TRACE(size);
        // The directory follows a 6-byte header with 16 bytes an entry, so entry 2 starts at byte
        // 38.
        const int entry = 6 + 16 * static_cast<int>(i);
        // The cast matters where char is signed: a stored 128 would otherwise read as -128.
        EXPECT_EQ(static_cast<quint8>(ico[entry]), size % 256);
        EXPECT_EQ(static_cast<quint8>(ico[entry + 1]), size % 256);
        EXPECT_EQ(U16(ico, entry + 4), 1);  // planes
        EXPECT_EQ(U16(ico, entry + 6), 32); // bits a pixel
        const quint32 bytes = U32(ico, entry + 8), offset = U32(ico, entry + 12);
        // Keeps the reads of the image data below inside the file.
        ASSERT_LE(offset + bytes, static_cast<quint32>(ico.size()));
        const int dib = static_cast<int>(offset);
        if (size >= 256) {
            const QImage image =
                QImage::fromData(ico.mid(dib, static_cast<qsizetype>(bytes)), "PNG");
            EXPECT_EQ(image.size(), QSize(size, size));
            EXPECT_TRUE(image.hasAlphaChannel());
            continue;
        }
        // A bitmap inside an icon starts directly with its info header, with no "BM" file header
        // before it.
        EXPECT_EQ(U32(ico, dib), 40u);
        EXPECT_EQ(I32(ico, dib + 4), size);
        EXPECT_EQ(I32(ico, dib + 8), 2 * size); // colour rows and mask rows
        EXPECT_EQ(U16(ico, dib + 14), 32);
        EXPECT_EQ(U32(ico, dib + 16), 0u);
        // The mask has one bit a pixel, in rows padded to 32 bits: a width of 48 needs 6 bytes and
        // takes 8. That image is then 40 + 9216 + 384 = 9640 bytes.
        const int maskStride = (size + 31) / 32 * 4;
        EXPECT_EQ(bytes, static_cast<quint32>(40 + size * size * 4 + maskStride * size));
        int transparent = 0, opaque = 0;
        for (int p = 0; p < size * size; ++p) {
            // Pixels are stored blue, green, red, alpha, so alpha is the fourth byte. Rows run
            // bottom-up, which does not matter to a count.
            const auto alpha = static_cast<quint8>(ico[dib + 40 + 4 * p + 3]);
            transparent += alpha == 0 ? 1 : 0;
            opaque += alpha == 255 ? 1 : 0;
        }
        // Both extremes must occur: an alpha channel left all zero, or one filled with 255, fails
        // one of these two checks.
        EXPECT_GT(transparent, 0);
        EXPECT_GT(opaque, 0);
    }
}

} // namespace
