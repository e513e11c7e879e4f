// Programátor Studio without the bus: the buffer model and its commands, the hex editor's
// keyboard, the files in and out, the EDID checksum, the chip, pin and port lists, the settings
// and the worker thread's seam.
#include "chip/chips.h"
#include "sim/simulated_programmer.h"
#include "studio/buffer.h"
#include "studio/edid.h"
#include "studio/hexview.h"
#include "studio/imagefile.h"
#include "studio/jobrunner.h"
#include "studio/mainwindow.h"
#include "studio/ports.h"
#include "studio/worker.h"
#include "support/temp_folder.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <numeric>

namespace {

using studio::ByteBuffer;
using testing_support::TempFolder;

// Takes plain ints, so a test can write values such as 0xFF without a cast each; the cast to char
// keeps the low eight bits.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// --- The buffer model ---------------------------------------------------------------------

TEST(ByteBuffer, StartsErasedAndTypingOverwritesWithUndoAndRedo) {
    ByteBuffer buffer(16);
    EXPECT_EQ(buffer.bytes(), QByteArray(16, '\xFF'));
    EXPECT_FALSE(buffer.hasChanges());
    ASSERT_TRUE(buffer.overwrite(4, Bytes({0x12, 0x34})));
    // The window of four bytes takes one neighbour on each side, so it shows that nothing around
    // addresses 4 and 5 was touched.
    EXPECT_EQ(buffer.mid(3, 4), Bytes({0xFF, 0x12, 0x34, 0xFF}));
    EXPECT_EQ(buffer.size(), 16);
    EXPECT_TRUE(buffer.isChanged(4));
    EXPECT_TRUE(buffer.isChanged(5));
    EXPECT_FALSE(buffer.isChanged(6));
    buffer.undoStack()->undo();
    EXPECT_EQ(buffer.bytes(), QByteArray(16, '\xFF'));
    EXPECT_FALSE(buffer.isChanged(4)) << "a byte back at its origin is no change";
    buffer.undoStack()->redo();
    EXPECT_EQ(buffer.mid(4, 2), Bytes({0x12, 0x34}));
}

TEST(ByteBuffer, EditsThatReachPastTheEndAreRefusedWhole) {
    ByteBuffer buffer(8);
    const struct {
        // On a buffer of 8: one byte over the end, a start at the end, a start before the
        // beginning, one byte more than the whole, and an edit of no bytes at all, which is
        // refused too.
        qsizetype Address, Count;
    } outside[] = {{7, 2}, {8, 1}, {-1, 1}, {0, 9}, {3, 0}};
    for (const auto& c : outside) {
        EXPECT_FALSE(buffer.overwrite(c.Address, QByteArray(c.Count, 'x'))) << c.Address;
        EXPECT_FALSE(buffer.fill(c.Address, c.Count, 0)) << c.Address;
    }
    EXPECT_EQ(buffer.bytes(), QByteArray(8, '\xFF'));
    // A refused edit must not leave an empty command behind, or the user's next undo would seem to
    // do nothing.
    EXPECT_EQ(buffer.undoStack()->count(), 0);
}

TEST(ByteBuffer, OneUndoTakesBackTheBytesTypedInARowButNotAFill) {
    ByteBuffer buffer(8);
    // As the hex column types "A5 3C": each digit overwrites, the second on the same byte.
    for (auto [address, value] : {std::pair{0, 0xAF}, {0, 0xA5}, {1, 0x3F}, {1, 0x3C}})
        buffer.overwrite(address, Bytes({value}));
    buffer.fill(4, 4, 0x00);
    EXPECT_EQ(buffer.bytes(), Bytes({0xA5, 0x3C, 0xFF, 0xFF, 0, 0, 0, 0}));
    // The four overwrites, each on the same byte as the one before or on the next, have been
    // merged into one command; the fill beside them stays separate although it is an edit as well.
    EXPECT_EQ(buffer.undoStack()->count(), 2);
    buffer.undoStack()->undo();
    EXPECT_EQ(buffer.bytes(), Bytes({0xA5, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    buffer.undoStack()->undo();
    EXPECT_EQ(buffer.bytes(), QByteArray(8, '\xFF'));
    // Typing somewhere else starts a command of its own.
    buffer.overwrite(0, Bytes({1}));
    buffer.overwrite(5, Bytes({2}));
    // Both earlier commands were undone, and a new command drops whatever could be redone. The 2
    // is therefore made up of these two overwrites, at 0 and at 5, which do not touch each other.
    EXPECT_EQ(buffer.undoStack()->count(), 2);
}

TEST(ByteBuffer, ALoadIsTheNewOriginAndClearsUndoAndDifferences) {
    ByteBuffer buffer(4);
    buffer.overwrite(0, Bytes({1}));
    buffer.setDifferences({2});
    EXPECT_FALSE(buffer.load(QByteArray(5, 0))) << "only as long as the chip";
    // The refused load has left the earlier edit in place: the length is judged before any byte is
    // replaced.
    EXPECT_EQ(buffer.at(0), 1);
    ASSERT_TRUE(buffer.load(Bytes({9, 8, 7, 6})));
    EXPECT_FALSE(buffer.hasChanges());
    EXPECT_EQ(buffer.undoStack()->count(), 0);
    EXPECT_TRUE(buffer.differences().empty());
    buffer.overwrite(1, Bytes({0}));
    // Takes the present bytes as the new reference without changing them, which is what a finished
    // write needs: the edit stays and only its mark goes.
    buffer.markOrigin();
    EXPECT_FALSE(buffer.isChanged(1)) << "what the chip now holds";
}

TEST(ByteBuffer, TheChipsSizeBoundsItAndNothingIsCutSilently) {
    // resize returns a refusal text, or nothing when it went through, so EXPECT_FALSE below stands
    // for success.
    ByteBuffer buffer(256);
    buffer.overwrite(0x10, Bytes({0x55}));
    EXPECT_FALSE(buffer.resize(512)) << "a larger chip: erased bytes at the end";
    EXPECT_EQ(buffer.size(), 512);
    EXPECT_EQ(buffer.at(511), 0xFF);
    EXPECT_EQ(buffer.at(0x10), 0x55);
    // A byte other than 0xFF in the part that a return to 256 bytes would cut off. That one byte
    // is enough for a refusal, and the text names its address.
    buffer.overwrite(0x1F0, Bytes({0x00}));
    const auto refused = buffer.resize(256);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("0x01F0")) << refused->toStdString();
    EXPECT_EQ(buffer.size(), 512);
    EXPECT_EQ(buffer.at(0x1F0), 0x00);
    // Erases the upper half, 0x100..0x1FF, so the same call that was refused above now loses
    // nothing.
    buffer.fill(0x100, 0x100, 0xFF);
    EXPECT_FALSE(buffer.resize(256)) << "only erased bytes go";
    EXPECT_EQ(buffer.size(), 256);
}

TEST(ByteBuffer, DifferencesAreMarkedAndWalkedBothWays) {
    ByteBuffer buffer(64);
    QByteArray chip = buffer.bytes();
    // Given out of order on purpose of the check below: the differences come back sorted by
    // address, which the walk in both directions relies on.
    for (int address : {3, 40, 17})
        chip[address] = 0;
    buffer.compareWith(chip);
    EXPECT_EQ(buffer.differences(), (std::vector<qsizetype>{3, 17, 40}));
    EXPECT_TRUE(buffer.isDifferent(17));
    EXPECT_FALSE(buffer.isDifferent(18));
    const struct {
        qsizetype From;
        // Both searches are strict and do not wrap round: from 3 the next is 17 and not 3 itself,
        // from 40 there is no next, and from 0 there is no previous. From 20, between two marks,
        // they give 40 and 17.
        std::optional<qsizetype> Next, Previous;
    } walks[] = {{0, 3, std::nullopt}, {3, 17, std::nullopt},  {17, 40, 3},
                 {20, 40, 17},         {40, std::nullopt, 17}, {63, std::nullopt, 40}};
    for (const auto& w : walks) {
        EXPECT_EQ(buffer.nextDifference(w.From), w.Next) << w.From;
        EXPECT_EQ(buffer.previousDifference(w.From), w.Previous) << w.From;
    }
    // A shorter file: the bytes it lacks differ too.
    buffer.compareWith(buffer.bytes().left(62));
    EXPECT_EQ(buffer.differences(), (std::vector<qsizetype>{62, 63}));
    // On a buffer of 64, address 70 and -1 fall outside and are dropped, and the repeated 5 is
    // kept once.
    buffer.setDifferences({70, 5, 5, -1});
    EXPECT_EQ(buffer.differences(), (std::vector<qsizetype>{5})) << "inside the buffer, once";
}

// --- The hex editor -----------------------------------------------------------------------

TEST(HexView, TypingOverwritesInTheHexAndTheTextColumn) {
    ByteBuffer buffer(32);
    studio::HexView view;
    view.setBuffer(&buffer);
    view.resize(700, 300);
    view.show();
    QTest::keyClicks(&view, "a53");
    // Two digits make a byte: "a5" fills address 0 and moves on. The lone "3" replaces the high
    // half of address 1 and keeps the low half of 0xFF, hence 0x3F, with the cursor still on that
    // byte.
    EXPECT_EQ(buffer.mid(0, 2), Bytes({0xA5, 0x3F}));
    EXPECT_EQ(view.cursor(), 1);
    QTest::keyClicks(&view, "zc"); // not a digit: nothing
    EXPECT_EQ(buffer.mid(0, 3), Bytes({0xA5, 0x3C, 0xFF}));
    // The "z" was ignored without disturbing the half-typed byte: the "c" completed 0x3F to 0x3C,
    // and only then did the cursor move.
    EXPECT_EQ(view.cursor(), 2);
    QTest::keyClick(&view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(view.column(), studio::HexView::Column::Text);
    QTest::keyClicks(&view, "Hi");
    EXPECT_EQ(buffer.mid(2, 2), QByteArray("Hi"));
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view.cursor(), 31);
    // The cursor is already on the last byte, so the second character has nowhere further to go.
    QTest::keyClicks(&view, "!!");
    EXPECT_EQ(buffer.at(31), '!');
    EXPECT_EQ(buffer.size(), 32) << "typing never makes the buffer longer";
    QTest::keyClick(&view, Qt::Key_Up);
    // A row is 16 bytes, so one row up from 31 is 15. This also shows that the cursor stayed at 31
    // after the typing at the end.
    EXPECT_EQ(view.cursor(), 15);
}

TEST(HexView, ShiftSelectsAndTheSelectionIsCopiedAsHexOrText) {
    ByteBuffer buffer(32);
    // Padded to 32 because a load has to be exactly as long as the buffer. The text puts "EEPROM!"
    // at 7..13, with the bytes 01 and 02 at 14 and 15.
    buffer.load(QByteArray("Hello, EEPROM!\x01\x02").leftJustified(32, '\0'));
    studio::HexView view;
    view.setBuffer(&buffer);
    view.show();
    view.goTo(7);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(view.hasSelection());
    EXPECT_EQ(view.selectionStart(), 7);
    // The byte under the cursor belongs to the selection: six steps from 7 lead to 13, which makes
    // seven bytes, 7..13.
    EXPECT_EQ(view.selectionCount(), 7);
    EXPECT_EQ(view.selectionText(), "45 45 50 52 4F 4D 21");
    view.setColumn(studio::HexView::Column::Text);
    view.select(12, 4);
    // The selected bytes 12..15 are "M", "!", 01 and 02; in the text column a byte that cannot be
    // printed appears as a dot. The same selection in the hex column would give digits, so the
    // column decides the form.
    EXPECT_EQ(view.selectionText(), "M!..");
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "M!..");
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_FALSE(view.hasSelection());
}

// --- Files --------------------------------------------------------------------------------

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Each step adds 7 modulo 256, and as 7 is odd, 256 neighbouring bytes are all different. A
    // byte lost or moved by a file format therefore shows. The first byte is 3.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(StudioFiles, EachFormatComesBackAsItWasSaved) {
    TempFolder folder("studio-files");
    const chip::ChipInfo chip = *chip::FindChip("24LC64");
    const auto bytes = Pattern(chip.Capacity);
    for (const char* name : {"image.bin", "image.hex", "image.srec", "image.s19", "no-extension"}) {
        const std::string path = folder.Name() + "/" + name;
        // Saving and loading return an error text, or nothing when they succeed, so ASSERT_FALSE
        // is the check for success.
        ASSERT_FALSE(studio::SaveBufferFile(path, chip::Format::Auto, bytes)) << name;
        studio::LoadedFile loaded;
        ASSERT_FALSE(studio::LoadBufferFile(path, chip, loaded)) << name;
        EXPECT_EQ(loaded.Bytes, bytes) << name;
        EXPECT_EQ(loaded.FileBytes, chip.Capacity) << name;
    }
    // The format asked for stands when the name says none.
    const std::string hex = folder.Name() + "/as-hex";
    ASSERT_FALSE(studio::SaveBufferFile(hex, chip::Format::Hex, bytes));
    studio::LoadedFile loaded;
    ASSERT_FALSE(studio::LoadBufferFile(hex, chip, loaded));
    // The name "as-hex" has no extension and the load is told no format, so the format has to be
    // recognised from the file's contents.
    EXPECT_EQ(loaded.Format, chip::Format::Hex);
}

TEST(StudioFiles, AShorterFileLeavesTheRestErasedAndALongerOneIsRefused) {
    TempFolder folder("studio-sizes");
    const chip::ChipInfo chip = *chip::FindChip("24LC02");
    const std::string small = folder.Name() + "/small.bin";
    std::ofstream(small, std::ios::binary) << "abc";
    studio::LoadedFile loaded;
    ASSERT_FALSE(studio::LoadBufferFile(small, chip, loaded));
    ASSERT_EQ(loaded.Bytes.size(), 256u);
    EXPECT_EQ(loaded.Bytes[2], 'c');
    // Everything after the three bytes of the file is 0xFF, as in an erased chip, while FileBytes
    // keeps the real count of 3 so that the two lengths are not confused.
    EXPECT_EQ(loaded.Bytes[3], 0xFF);
    EXPECT_EQ(loaded.FileBytes, 3u);

    const std::string big = folder.Name() + "/big.bin";
    // One byte more than the 24LC02 holds: the smallest file that must be refused.
    std::ofstream(big, std::ios::binary) << std::string(257, 'x');
    const auto refused = studio::LoadBufferFile(big, chip, loaded);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("big.bin"), std::string::npos) << *refused;
    EXPECT_NE(refused->find("256"), std::string::npos) << *refused;
}

// --- EDID ---------------------------------------------------------------------------------

std::vector<std::uint8_t> Edid(int extensions) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(128 * (1 + extensions)));
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    for (std::size_t i = 8; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13);
    // Byte 126 of the base block holds the number of extension blocks. It is set before the
    // checksums, because the base block's sum includes it.
    bytes[126] = static_cast<std::uint8_t>(extensions);
    for (int block = 0; block <= extensions; ++block) {
        const auto begin = bytes.begin() + block * 128;
        const unsigned sum = std::accumulate(begin, begin + 127, 0u);
        // The last byte of each block brings the sum of its 128 bytes to a multiple of 256. For a
        // sum of 1000, 1000 % 256 = 232 and the byte is 24. If the remainder is 0, the result 256
        // becomes 0 in the cast.
        bytes[static_cast<std::size_t>(block * 128 + 127)] =
            static_cast<std::uint8_t>(256 - sum % 256);
    }
    return bytes;
}

TEST(EdidChecksum, EachBlockOfAnEdidIsCheckedAndNothingElse) {
    auto bytes = Edid(1);
    // Two blocks of EDID followed by 256 erased bytes, as a chip larger than its EDID would hold.
    // The erased part must not be counted as further blocks.
    bytes.resize(512, 0xFF);
    auto blocks = studio::FindEdidBlocks(bytes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].Base);
    EXPECT_FALSE(blocks[1].Base);
    EXPECT_EQ(blocks[1].Offset, 128u);
    EXPECT_TRUE(blocks[0].Ok() && blocks[1].Ok());
    // Address 200 lies in the second block, 128..255, so only that block's checksum may turn
    // wrong. The cast lets 0xFF go over to 0x00.
    bytes[200] = static_cast<std::uint8_t>(bytes[200] + 1);
    blocks = studio::FindEdidBlocks(bytes);
    EXPECT_TRUE(blocks[0].Ok());
    EXPECT_FALSE(blocks[1].Ok());
    // The data grew by one, so the right checksum is one smaller than the stored one, again modulo
    // 256.
    EXPECT_EQ(blocks[1].Expected, static_cast<std::uint8_t>(blocks[1].Stored - 1));
    // The header alone makes an EDID, at a block boundary only.
    std::vector<std::uint8_t> shifted(512, 0xFF);
    const auto edid = Edid(0);
    std::copy(edid.begin(), edid.end(), shifted.begin() + 64);
    EXPECT_TRUE(studio::FindEdidBlocks(shifted).empty());
    std::copy(edid.begin(), edid.end(), shifted.begin() + 256);
    EXPECT_EQ(studio::FindEdidBlocks(shifted).size(), 1u);
    // An extension count past the buffer's end stops at the end.
    auto cut = Edid(0);
    // The count promises three extensions, but the buffer ends after the base block. The change
    // also spoils the checksum, and the block is still listed: finding a block does not depend on
    // its sum.
    cut[126] = 3;
    EXPECT_EQ(studio::FindEdidBlocks(cut).size(), 1u);
    EXPECT_TRUE(studio::FindEdidBlocks(std::vector<std::uint8_t>(100, 0)).empty());
}

// --- The window ---------------------------------------------------------------------------

// A window on settings of its own, in a scratch folder; questions answered by the test.
struct Studio {
    // Settings is opened on a path inside Folder, so Folder must stay declared before it.
    explicit Studio(const std::string& name)
        : Folder(name),
          Settings(QString::fromStdString(Folder.Name() + "/studio.ini"), QSettings::IniFormat) {}
    // The window's Ask refers to this object, and the window uses its Settings, so a Studio has to
    // outlive the windows it opened. Without a runner the window still works on files and the
    // buffer, but the bus operations are disabled.
    std::unique_ptr<studio::StudioWindow>
    Open(std::shared_ptr<studio::OperationRunner> runner = nullptr) {
        auto window = std::make_unique<studio::StudioWindow>(Settings, std::move(runner));
        window->Ask = [this](QWidget*, const QString&, const QString& text,
                             QMessageBox::StandardButtons) {
            Questions << text;
            return Answer;
        };
        return window;
    }
    QString Path(const char* name) const {
        return QString::fromStdString(Folder.Name() + "/" + name);
    }

    TempFolder Folder;
    QSettings Settings;
    QStringList Questions;
    // Read at the moment a question is asked, so a test can change it between two calls on the
    // same window.
    QMessageBox::StandardButton Answer = QMessageBox::Ok;
};

TEST(StudioWindow, ListsTheWholeFamilyAndOnlyThePinPatternsAChipCanUse) {
    Studio studio("studio-chips");
    auto window = studio.Open();
    auto* chips = window->findChild<QComboBox*>("chipBox");
    ASSERT_EQ(chips->count(), static_cast<int>(chip::Chips().size()));
    for (const chip::ChipInfo& c : chip::Chips())
        EXPECT_GE(chips->findData(QString::fromStdString(c.Name)), 0) << c.Name;
    auto* pins = window->findChild<QComboBox*>("pinsBox");
    // A chip that uses an address pin's bit for its own block number leaves fewer addresses to
    // choose. The 24LC04 has 512 bytes, two blocks of 256, and gives up A0, so only even patterns
    // remain; the 24LC16 with eight blocks gives up all three.
    const struct {
        const char* Chip;
        std::vector<int> Pins;
    } cases[] = {
        {"24LC256", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"24LC04", {0, 2, 4, 6}},
        {"24LC16", {0}},
        {"24LC1025", {0, 1, 2, 3}}, // A2 carries A16, the pin is wired high
        {"AT24CM02", {0, 4}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(window->selectChip(c.Chip)) << c.Chip;
        std::vector<int> offered;
        for (int i = 0; i < pins->count(); ++i)
            offered.push_back(pins->itemData(i).toInt());
        // The vectors are compared whole, so the order in the box and the absence of any extra
        // pattern are checked too.
        EXPECT_EQ(offered, c.Pins) << c.Chip;
        EXPECT_EQ(window->buffer().size(), window->chip()->Capacity) << c.Chip;
    }
    ASSERT_TRUE(window->selectChip("24LC1025"));
    EXPECT_TRUE(window->findChild<QLabel*>("chipInfo")->text().contains("A2 wired high"));
    // The makers' names lead to the same chip; its facts are shown.
    ASSERT_TRUE(window->selectChip("AT24C02C"));
    // AT24C02C is not the name the chip is listed under: the selection ends at the family's entry
    // 24LC02, and the facts below are those of that entry.
    EXPECT_EQ(window->chip()->Name, "24LC02");
    const QString info = window->findChild<QLabel*>("chipInfo")->text();
    EXPECT_TRUE(info.contains("256 B") && info.contains("page 8 B") && info.contains("5 ms") &&
                info.contains("AT24C02"))
        << info.toStdString();
}

TEST(StudioWindow, ASmallerChipThatWouldCutTheBufferIsRefused) {
    Studio studio("studio-shrink");
    auto window = studio.Open();
    ASSERT_TRUE(window->selectChip("24LC64"));
    // 5000 is 0x1388, past the 4096 bytes of a 24LC32 but inside the 8192 of the 24LC64. The
    // question that follows has to name this address.
    window->buffer().overwrite(5000, Bytes({0x42}));
    window->selectChip("24LC32");
    // The refusal undoes the choice as a whole: chip and buffer size still belong together.
    EXPECT_EQ(window->chip()->Name, "24LC64");
    EXPECT_EQ(window->buffer().size(), 8192);
    ASSERT_EQ(studio.Questions.size(), 1);
    EXPECT_TRUE(studio.Questions[0].contains("0x1388")) << studio.Questions[0].toStdString();
}

TEST(StudioWindow, OpensAndSavesFilesAndRefusesOneLargerThanTheChip) {
    Studio studio("studio-open");
    auto window = studio.Open();
    ASSERT_TRUE(window->selectChip("24LC02"));
    const auto bytes = Pattern(256);
    ASSERT_FALSE(
        studio::SaveBufferFile(studio.Path("in.hex").toStdString(), chip::Format::Auto, bytes));
    ASSERT_FALSE(window->openFile(studio.Path("in.hex")));
    // The file holds exactly the chip's 256 bytes, so the buffer must equal it with nothing
    // padded.
    EXPECT_EQ(window->buffer().bytes(),
              QByteArray(reinterpret_cast<const char*>(bytes.data()), 256));
    window->buffer().fill(0, 16, 0);
    ASSERT_FALSE(window->saveFile(studio.Path("out.srec")));
    studio::LoadedFile saved;
    ASSERT_FALSE(
        studio::LoadBufferFile(studio.Path("out.srec").toStdString(), *window->chip(), saved));
    EXPECT_EQ(saved.Bytes[0], 0);
    // The fill covered 0..15, so 0 and 16 stand on either side of its end: the file has the edited
    // buffer and not the bytes first loaded.
    EXPECT_EQ(saved.Bytes[16], bytes[16]);

    std::ofstream(studio.Path("big.bin").toStdString(), std::ios::binary) << std::string(300, 'x');
    const QByteArray before = window->buffer().bytes();
    const auto refused = window->openFile(studio.Path("big.bin"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(window->buffer().bytes(), before) << "nothing of it is taken";
    EXPECT_TRUE(window->findChild<QPlainTextEdit*>("log")->toPlainText().contains("big.bin"));
    // The count also shows that the successful open and save before this asked nothing; the one
    // question is the message about the refused file.
    EXPECT_EQ(studio.Questions.size(), 1);

    // A file dropped on the window is opened like one chosen.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(studio.Path("in.hex"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: outside a drag, QApplication delivers no drop.
    static_cast<QObject*>(window.get())->event(&drop);
    // The fill above had set this byte to 0 and the dropped file has 3 there, so the drop really
    // loaded the file.
    EXPECT_EQ(window->buffer().at(0), bytes[0]);

    // The log, with the time of each line, into a file.
    ASSERT_FALSE(window->saveLog(studio.Path("log.txt")));
    QFile log(studio.Path("log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).trimmed().split('\n');
    // Guards the loop and back() below against a log that is too short; the dropped file, opened
    // last, has to be named in the last line.
    ASSERT_GE(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ").match(line).hasMatch())
            << line.toStdString();
    EXPECT_TRUE(lines.back().contains("in.hex"));
}

TEST(StudioWindow, AWrongEdidChecksumIsShownFixedAndAskedAboutBeforeAWrite) {
    Studio studio("studio-edid");
    auto window = studio.Open();
    ASSERT_TRUE(window->selectChip("24LC02"));
    auto edid = Edid(1);
    // One extension makes the EDID exactly 256 bytes, the size a load into a 24LC02 must have.
    window->buffer().load(QByteArray(reinterpret_cast<const char*>(edid.data()), 256));
    auto* state = window->findChild<QLabel*>("edidState");
    auto* fix = window->findChild<QPushButton*>("edidFix");
    EXPECT_TRUE(state->text().contains("right")) << state->text().toStdString();
    // isVisibleTo asks whether the button would be seen if the window were shown. The window is
    // never shown here, so isVisible would be false in either state.
    EXPECT_FALSE(fix->isVisibleTo(window.get()));
    EXPECT_TRUE(window->confirmWrite());
    EXPECT_TRUE(studio.Questions.isEmpty());
    window->fixEdidChecksums();
    EXPECT_EQ(window->buffer().undoStack()->count(), 0) << "a right checksum is left alone";

    // The generated byte 10 is 10 * 13 = 130, so zero changes the sum and the stored checksum no
    // longer fits. The label and the button follow the edit without a further call.
    window->buffer().overwrite(10, Bytes({0x00}));
    EXPECT_TRUE(state->text().contains("wrong")) << state->text().toStdString();
    EXPECT_TRUE(fix->isVisibleTo(window.get()));
    studio.Answer = QMessageBox::Cancel;
    // The three answers differ: Cancel gives up the write, No lets it go on with the wrong
    // checksum, and Yes corrects the checksum first and then lets it go on.
    EXPECT_FALSE(window->confirmWrite());
    studio.Answer = QMessageBox::No;
    EXPECT_TRUE(window->confirmWrite()) << "written as it is, when the user says so";
    EXPECT_EQ(studio.Questions.size(), 2);
    studio.Answer = QMessageBox::Yes;
    EXPECT_TRUE(window->confirmWrite());
    // Taken only now, because the fix has edited the buffer and an earlier pointer into its bytes
    // might no longer be valid.
    const auto* data = reinterpret_cast<const std::uint8_t*>(window->buffer().bytes().constData());
    for (const auto& block : studio::FindEdidBlocks(std::span<const std::uint8_t>(data, 256)))
        EXPECT_TRUE(block.Ok()) << block.Offset;
    EXPECT_FALSE(fix->isVisibleTo(window.get()));
    window->buffer().undoStack()->undo(); // the fix is one command
    EXPECT_TRUE(state->text().contains("wrong"));
}

TEST(StudioWindow, RemembersPortChipPinsSpeedAndRecentFiles) {
    Studio studio("studio-settings");
    {
        auto window = studio.Open();
        window->selectChip("24LC04");
        auto* pins = window->findChild<QComboBox*>("pinsBox");
        // Looked up by value, not by position: the 24LC04 offers 0, 2, 4 and 6, so pattern 6 is
        // the fourth entry. The chip has to be chosen before it.
        pins->setCurrentIndex(pins->findData(6));
        window->findChild<QComboBox*>("portBox")->setEditText("sim:24LC04");
        window->findChild<QComboBox*>("speedBox")->setEditText("100 kHz");
        const std::vector<std::uint8_t> bytes(512, 0x11);
        ASSERT_FALSE(
            studio::SaveBufferFile(studio.Path("a.bin").toStdString(), chip::Format::Raw, bytes));
        ASSERT_FALSE(window->openFile(studio.Path("a.bin")));
        // The first window is closed and destroyed before the second is opened on the same
        // settings, so what the second one shows can only come from there.
        window->close();
    }
    auto window = studio.Open();
    EXPECT_EQ(window->chip()->Name, "24LC04");
    EXPECT_EQ(window->pins(), 6);
    EXPECT_EQ(window->port(), "sim:24LC04");
    // The box holds the text "100 kHz" and the window gives the number in hertz.
    EXPECT_EQ(window->speed(), 100000);
    const auto recent = window->findChild<QMenu*>("recentMenu")->actions();
    ASSERT_EQ(recent.size(), 1);
    EXPECT_TRUE(recent[0]->text().contains("a.bin"));
    recent[0]->trigger();
    // The new window starts without the file's contents, so 0x11 shows that the entry in the menu
    // opens the file and does not merely name it.
    EXPECT_EQ(window->buffer().at(0), 0x11);
}

TEST(StudioWindow, OffersTheSystemsPortsAndTheSimulatedOnes) {
    Studio studio("studio-ports");
    auto window = studio.Open();
    auto* ports = window->findChild<QComboBox*>("portBox");
    QStringList names;
    // The item's data is the bare port name; its visible text adds a description, so the texts
    // would not match the names looked for.
    for (int i = 0; i < ports->count(); ++i)
        names << ports->itemData(i).toString();
    for (const char* name : {"sim", "sim:24LC02", "sim:24LC1025", "sim,adapter=ch341",
                             "sim,adapter=cdc_acm", "ch341a"})
        EXPECT_TRUE(names.contains(name)) << name;
    // An entry shows what it is; the port opened is its name.
    ports->setCurrentIndex(ports->findData("sim:24LC02"));
    EXPECT_EQ(ports->currentText(), QString::fromUtf8("sim:24LC02 — simulated 24LC02"));
    EXPECT_EQ(window->port(), "sim:24LC02");
    ports->setEditText("/dev/ttyUSB7");
    EXPECT_EQ(window->port(), "/dev/ttyUSB7") << "any name typed";
    // The i2c-dev buses as sysfs lists them, each with its driver's name where it gives one.
    const QTemporaryDir sys;
    // Two buses, but only the first gets a name file below: the second shows what is said when the
    // driver gives no name.
    for (const char* bus : {"i2c-1", "i2c-10"})
        QDir(sys.path()).mkpath(QStringLiteral("class/i2c-dev/") + QLatin1String(bus));
    QFile name(sys.path() + QStringLiteral("/class/i2c-dev/i2c-1/name"));
    ASSERT_TRUE(name.open(QIODevice::WriteOnly));
    name.write("MCP2221 usb-i2c bridge\n");
    name.close();
    const auto adapters =
        studio::AdapterPortEntries({"/nonexistent-dev", sys.path().toStdString()});
    // The two buses come from the sysfs folder alone, as the device folder does not exist. The
    // CH341A board follows them without anything on the disk standing for it.
    ASSERT_EQ(adapters.size(), 3);
    EXPECT_EQ(adapters[0].Name, "i2c:1");
    EXPECT_EQ(adapters[0].Description, "I2C bus 1: MCP2221 usb-i2c bridge (i2c-dev)");
    EXPECT_EQ(adapters[1].Name, "i2c:10");
    EXPECT_EQ(adapters[1].Description, "I2C bus 10 (i2c-dev)");
    EXPECT_EQ(adapters[2].Name, "ch341a");
    EXPECT_EQ(studio::MakerNames("24LC1025"), (QStringList{"24LC1025", "24AA1025", "24FC1025"}));
}

TEST(StudioWindow, EveryActionHasAShortcutAndTheOperationsWaitWithAReason) {
    Studio studio("studio-actions");
    auto window = studio.Open();
    QStringList shortcuts;
    for (QAction* action : window->findChildren<QAction*>()) {
        // Leaves out what is no command of the window itself: submenus, separators, actions
        // without text, choices in a group and actions that belong to a child widget such as an
        // edit field.
        if (action->menu() || action->isSeparator() || action->text().isEmpty() ||
            action->actionGroup() || action->parent() != window.get())
            continue;
        EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
        const QString key = action->shortcut().toString();
        // The list of keys seen so far catches two actions with the same shortcut, which Qt would
        // treat as ambiguous, so that neither is simply triggered.
        EXPECT_FALSE(shortcuts.contains(key)) << key.toStdString() << " twice";
        shortcuts << key;
    }
    for (const char* name :
         {"readAction", "writeAction", "verifyAction", "eraseAction", "blankCheckAction",
          "compareAction", "readTwiceAction", "productionAction"}) {
        auto* action = window->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        // Open was called without a runner, so the operations have nobody to carry them out; they
        // stay visible but disabled, and the tooltip gives the reason.
        EXPECT_FALSE(action->isEnabled()) << name;
        EXPECT_TRUE(action->toolTip().contains("Not available yet")) << name;
    }
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Only what the Tab key reaches and the user can see is asked for a name, and only for
        // these three kinds of widget; children that Qt creates inside them are passed over.
        if (widget->focusPolicy() & Qt::TabFocus && widget->isVisibleTo(window.get()) &&
            (qobject_cast<QComboBox*>(widget) || qobject_cast<QPushButton*>(widget) ||
             qobject_cast<studio::HexView*>(widget))) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
    }
}

TEST(StudioWindow, GoesThroughTheDifferencesWithTheKeys) {
    Studio studio("studio-differences");
    auto window = studio.Open();
    ASSERT_TRUE(window->selectChip("24LC02"));
    window->show();
    window->buffer().setDifferences({0x20, 0x80});
    auto* next = window->findChild<QAction*>("nextDifferenceAction");
    auto* previous = window->findChild<QAction*>("previousDifferenceAction");
    ASSERT_TRUE(next->isEnabled());
    next->trigger();
    // The cursor starts at 0 and the search goes strictly forward, so the first step stops at 0x20
    // and the second at 0x80.
    EXPECT_EQ(window->view()->cursor(), 0x20);
    next->trigger();
    EXPECT_EQ(window->view()->cursor(), 0x80);
    next->trigger();
    EXPECT_EQ(window->view()->cursor(), 0x80) << "none after the last";
    previous->trigger();
    EXPECT_EQ(window->view()->cursor(), 0x20);
    window->fillRange(0x10, 0x10, 0xAB);
    // The 18 bytes begin one before the filled range and end one after it: 0x10..0x1F holds 0xAB,
    // and both neighbours keep 0xFF.
    EXPECT_EQ(window->buffer().mid(0x0F, 0x12),
              Bytes({0xFF, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                     0xAB, 0xAB, 0xAB, 0xAB, 0xFF}));
    // 0xF0 + 0x20 = 0x110 lies past the chip's 0x100 bytes. The part that would have fitted,
    // 0xF0..0xFF, stays untouched too.
    window->fillRange(0xF0, 0x20, 0x00);
    EXPECT_EQ(window->buffer().at(0xF0), 0xFF) << "a range past the end is refused whole";
}

// --- The worker thread --------------------------------------------------------------------

// A runner that reports from its own thread and ends when asked to stop.
class StoppableRunner : public studio::OperationRunner {
public:
    studio::OperationResult Run(const studio::OperationRequest& request, const Callbacks& callbacks,
                                std::stop_token stop) override {
        // Stored before the first callback, so a test that has received the progress signal can
        // read it.
        Thread = QThread::currentThread();
        studio::OperationProgress progress;
        progress.Phase = "writing";
        progress.Done = 64;
        progress.Total = request.Buffer.size();
        callbacks.Progress(progress);
        callbacks.Log("page written");
        Started.store(true);
        // Ends only when a stop is requested. That keeps the worker busy for as long as the test
        // likes, but a test that forgets to call stop would never see the end.
        while (!stop.stop_requested())
            QThread::yieldCurrentThread();
        studio::OperationResult result;
        result.Stopped = true;
        result.Message = "stopped at 0x0040";
        return result;
    }
    std::atomic<bool> Started{false};
    QThread* Thread = nullptr;
};

TEST(OperationWorker, RunsOffTheWindowsThreadAndStopsWhenAsked) {
    auto runner = std::make_shared<StoppableRunner>();
    studio::OperationWorker worker(runner);
    ASSERT_TRUE(worker.available());
    QSignalSpy progress(&worker, &studio::OperationWorker::progress);
    QSignalSpy logged(&worker, &studio::OperationWorker::logged);
    QSignalSpy finished(&worker, &studio::OperationWorker::finished);
    studio::OperationRequest request;
    request.What = studio::Operation::Write;
    request.Buffer.assign(256, 0);
    ASSERT_TRUE(worker.start(request));
    EXPECT_TRUE(worker.busy());
    // Not a matter of timing: the runner cannot finish before stop is called, so the worker is
    // surely still busy here.
    EXPECT_FALSE(worker.start(request)) << "one at a time";
    // The report comes from another thread and is delivered through this thread's event loop,
    // which wait keeps running.
    ASSERT_TRUE(progress.wait());
    EXPECT_NE(runner->Thread, QThread::currentThread());
    EXPECT_EQ(progress[0][0].value<studio::OperationProgress>().Total, 256u);
    worker.stop();
    ASSERT_TRUE(finished.wait());
    EXPECT_FALSE(worker.busy());
    EXPECT_TRUE(finished[0][0].value<studio::OperationResult>().Stopped);
    // The log line was sent before the runner returned, so it has arrived by the time finished
    // has.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0][0].toString(), "page written");
    EXPECT_FALSE(studio::OperationWorker(nullptr).available());
}

} // namespace

// A runner that keeps what it was asked and answers with a result set beforehand.
class RecordingRunner : public studio::OperationRunner {
public:
    studio::OperationResult Run(const studio::OperationRequest& request, const Callbacks&,
                                std::stop_token) override {
        Requests.push_back(request);
        // The answer is copied out when the operation runs, so a test has to set it before it
        // triggers the action.
        return Answer;
    }
    std::vector<studio::OperationRequest> Requests;
    studio::OperationResult Answer;
};

TEST(StudioWindow, TheOperationsAskTheRunnerWithTheWindowsChoicesAndShowItsAnswer) {
    Studio studio("studio-runner");
    auto runner = std::make_shared<RecordingRunner>();
    auto window = studio.Open(runner);
    ASSERT_TRUE(window->selectChip("24LC04"));
    auto* pins = window->findChild<QComboBox*>("pinsBox");
    pins->setCurrentIndex(pins->findData(4));
    window->findChild<QComboBox*>("portBox")->setEditText("sim:24LC04");
    window->findChild<QComboBox*>("speedBox")->setEditText("400 kHz");
    auto* read = window->findChild<QAction*>("readAction");
    ASSERT_TRUE(read->isEnabled());
    EXPECT_FALSE(read->toolTip().contains("Not available yet"));
    auto* stop = window->findChild<QAction*>("stopAction");
    EXPECT_FALSE(stop->isEnabled()) << "nothing to stop";
    // Waits for two things. The count shows that the request reached the runner; the read action,
    // disabled during an operation, shows that the window is done with the result. The count alone
    // would be reached too early, before the buffer has the answer.
    auto finished = [&](std::size_t count) {
        return QTest::qWaitFor(
            [&] { return runner->Requests.size() == count && read->isEnabled(); }, 60000);
    };

    // Read: the chip's bytes become the buffer and its origin.
    runner->Answer.Succeeded = true;
    // As many bytes as the 24LC04 holds, 512, since the buffer takes a read only at its full size.
    runner->Answer.Bytes.assign(512, 0x5A);
    read->trigger();
    ASSERT_TRUE(finished(1));
    // A reference into the vector of requests: the next operation appends to it and may move its
    // contents, so it is used only before the write below.
    const auto& asked = runner->Requests[0];
    EXPECT_EQ(asked.What, studio::Operation::Read);
    EXPECT_EQ(asked.Port, "sim:24LC04");
    EXPECT_EQ(asked.Chip, "24LC04");
    EXPECT_EQ(asked.Pins, 4);
    EXPECT_EQ(asked.SpeedHz, 400000);
    EXPECT_EQ(window->buffer().at(511), 0x5A);
    EXPECT_FALSE(window->buffer().hasChanges());

    // Write, only what changed: the buffer and what the chip holds already.
    window->buffer().overwrite(3, Bytes({0x00}));
    window->findChild<QAction*>("onlyChangedAction")->setChecked(true);
    // Clears the answer of the read, so its 512 bytes do not come back as part of the write's
    // result.
    runner->Answer = {};
    runner->Answer.Succeeded = true;
    window->findChild<QAction*>("writeAction")->trigger();
    ASSERT_TRUE(finished(2));
    EXPECT_TRUE(runner->Requests[1].OnlyChanged);
    EXPECT_EQ(runner->Requests[1].Buffer[3], 0x00);
    // The origin sent along is the chip's content as last read: byte 3 is 0x5A there and 0x00 in
    // the buffer, and from that pair the runner can tell what has changed.
    EXPECT_EQ(runner->Requests[1].Origin[3], 0x5A);
    EXPECT_FALSE(window->buffer().isChanged(3)) << "the chip holds it now";

    // Without a port nothing starts, and the log says what is missing.
    window->findChild<QComboBox*>("portBox")->setEditText("  ");
    read->trigger();
    // Can be checked without waiting, since the window turns the request down before it reaches
    // the worker.
    EXPECT_EQ(runner->Requests.size(), 2u) << "nothing asked of the runner";
    EXPECT_TRUE(
        window->findChild<QPlainTextEdit*>("log")->toPlainText().contains("No port is chosen"));
    window->findChild<QComboBox*>("portBox")->setEditText("sim:24LC04");

    // Verify: the differences it found are marked.
    runner->Answer = {};
    // Succeeded is left at its default, as for a verify that found differences; both addresses lie
    // inside the chip's 512 bytes.
    runner->Answer.Message = "2 bytes differ";
    runner->Answer.Differences = {7, 300};
    window->findChild<QAction*>("verifyAction")->trigger();
    ASSERT_TRUE(finished(3));
    EXPECT_EQ(window->buffer().differences(), (std::vector<qsizetype>{7, 300}));
    EXPECT_TRUE(
        window->findChild<QPlainTextEdit*>("log")->toPlainText().contains("2 bytes differ"));
}

// A runner that writes a part of a chip, then waits for the next chip until it is stopped.
class WaitingRunner : public studio::OperationRunner {
public:
    studio::OperationResult Run(const studio::OperationRequest&, const Callbacks& callbacks,
                                std::stop_token stop) override {
        studio::OperationProgress progress;
        progress.Phase = "writing";
        // First a phase with a size, three quarters done, so that the bar has a fill that could
        // wrongly remain in the phase after it.
        progress.Done = 192;
        progress.Total = 256;
        callbacks.Progress(progress);
        progress.Phase = "waiting for chip 2";
        // A total of 0 says that the phase has no known size.
        progress.Done = progress.Total = 0;
        callbacks.Progress(progress);
        Waiting.store(true);
        while (!stop.stop_requested())
            QThread::yieldCurrentThread();
        return {};
    }
    std::atomic<bool> Waiting{false};
};

TEST(StudioWindow, APhaseWithoutASizeShowsTheBarBusyNotTheLastPhasesFill) {
    Studio studio("studio-waiting");
    auto runner = std::make_shared<WaitingRunner>();
    auto window = studio.Open(runner);
    ASSERT_TRUE(window->selectChip("24LC02"));
    window->findChild<QComboBox*>("portBox")->setEditText("sim:24LC02");
    window->findChild<QAction*>("readAction")->trigger();
    auto* bar = window->findChild<QProgressBar*>("progress");
    ASSERT_NE(bar, nullptr);
    auto* phase = window->findChild<QLabel*>("phaseLabel");
    ASSERT_NE(phase, nullptr);
    // Both conditions are needed: the flag is set on the worker's thread, while the label changes
    // only when this thread has handled the second report.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return runner->Waiting.load() && phase->text() == "waiting for chip 2"; }, 60000));
    // In Qt a progress bar whose minimum and maximum are both 0 shows a busy indicator instead of
    // a fill.
    EXPECT_EQ(bar->maximum(), 0) << "busy while it waits, not " << bar->value() << " of "
                                 << bar->maximum();
    // The runner goes on until it is stopped, so the test stops it and waits for the window to be
    // ready again before both are destroyed.
    window->findChild<QAction*>("stopAction")->trigger();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->findChild<QAction*>("readAction")->isEnabled(); }, 60000));
}

// --- Languages ----------------------------------------------------------------------------

// The CH341A board's clock as opened, and the one asked for where the board has no such rate.
TEST(StudioWindow, TheCh341aBoardIsSaidInTheUsersLanguage) {
    Studio studio("studio-ch341a-text");
    // NativeAdapterText takes no language; it follows the one set on this window, which is why a
    // window is opened at all.
    auto window = studio.Open(std::make_shared<RecordingRunner>());
    // The last two numbers are the rate opened and the rate asked for, with 0 where there is
    // nothing to remark. 300000 asked and 100000 opened is called the nearest lower rate; 5000
    // asked and 20000 opened has no lower one, so it is called the slowest.
    const jobs::NativeAdapter exact{jobs::PortKind::Ch341a, -1, "ch341a:1-2", 400000, 0};
    const jobs::NativeAdapter lower{jobs::PortKind::Ch341a, -1, "ch341a", 100000, 300000};
    const jobs::NativeAdapter raised{jobs::PortKind::Ch341a, -1, "ch341a", 20000, 5000};
    window->setLanguage(QStringLiteral("cs"));
    EXPECT_EQ(studio::NativeAdapterText(exact), "CH341A ch341a:1-2, 400 kHz");
    EXPECT_EQ(studio::NativeAdapterText(lower),
              "CH341A ch341a, 100 kHz (požadováno 300000 Hz: nejbližší nižší rychlost desky)");
    EXPECT_EQ(studio::NativeAdapterText(raised),
              "CH341A ch341a, 20 kHz (požadováno 5000 Hz: nejpomalejší rychlost desky)");
    window->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(studio::NativeAdapterText(lower),
              "CH341A ch341a, 100 kHz (300000 Hz asked for: the board's rate below it)");
}

namespace {

// The catalogue: each English text with its Czech translation, both as patterns that match the
// texts made from them (%1 .. %9 stand for anything).
struct Entry {
    QString Source, Translation;
    QRegularExpression SourcePattern, TranslationPattern;
};

QRegularExpression PatternOf(const QString& text) {
    QString pattern = QRegularExpression::escape(text);
    pattern.replace(QRegularExpression(QStringLiteral("%[1-9]")), QStringLiteral(".*"));
    // Anchored at both ends, so an entry has to match a text as a whole: a short word in the
    // catalogue does not match a longer sentence that contains it. The option lets a dot match
    // line breaks too.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::DotMatchesEverythingOption);
}

std::vector<Entry> Catalogue() {
    QFile file(QStringLiteral(":/test/studio_cs.ts"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::vector<Entry> entries;
    // Keeps the last source text read until its translation follows; in a .ts file the source
    // stands before the translation of the same message.
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The accelerators' marks go, as they go from the texts looked at.
        if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText().remove(QLatin1Char('&'));
        } else if (xml.name() == QLatin1String("translation")) {
            const QString translation = xml.readElementText().remove(QLatin1Char('&'));
            // An entry that reads the same in both languages cannot show which one a text is in,
            // so it is left out.
            if (translation != source)
                entries.push_back({source, translation, PatternOf(source), PatternOf(translation)});
        }
    }
    // The loop also ends at a parse error, so without this check a damaged catalogue would pass as
    // a short one.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return entries;
}

// Every text the window shows or says to a screen reader, its accelerators taken out.
QStringList TextsOf(QWidget* window) {
    QStringList texts{window->windowTitle()};
    auto add = [&texts](QString text) {
        text.remove(QLatin1Char('&'));
        if (!text.trimmed().isEmpty())
            texts << text;
    };
    for (QAction* a : window->findChildren<QAction*>()) {
        add(a->text());
        add(a->toolTip());
    }
    for (QMenu* m : window->findChildren<QMenu*>())
        add(m->title());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        add(w->toolTip());
        add(w->accessibleName());
        add(w->accessibleDescription());
        add(w->windowTitle());
        // A label may be put together from several texts, one to a line, and the catalogue's
        // patterns match whole texts, so each line is added by itself.
        if (auto* label = qobject_cast<QLabel*>(w))
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                add(line);
        if (auto* button = qobject_cast<QPushButton*>(w))
            add(button->text());
        // The items of editable boxes, such as those for the port and the speed, are not looked
        // at; the list is confined to boxes with fixed choices.
        if (auto* box = qobject_cast<QComboBox*>(w); box && !box->isEditable())
            for (int i = 0; i < box->count(); ++i)
                add(box->itemText(i));
    }
    return texts;
}

} // namespace

TEST(StudioLanguages, NoTextIsLeftInTheOtherLanguage) {
    Studio studio("studio-languages");
    auto window = studio.Open();
    // Every label with something to say: a wrong EDID, a chip with block bits and a pin wired high.
    ASSERT_TRUE(window->selectChip("24LC1025"));
    auto edid = Edid(0);
    // Inverting the checksum surely makes it wrong, which brings out the warning label and the
    // text of its button.
    edid[127] ^= 0xFF;
    // As long as the chip chosen above, because a load of any other length is refused; the EDID
    // then goes to its start.
    QByteArray bytes(static_cast<qsizetype>(window->buffer().size()), '\xFF');
    std::copy(edid.begin(), edid.end(), bytes.begin());
    window->buffer().load(bytes);
    window->log(QStringLiteral("start"));
    const auto catalogue = Catalogue();
    // With an empty catalogue the loops below would find nothing wrong and the test would pass
    // without having checked anything.
    ASSERT_GT(catalogue.size(), 50u);

    // Each language is set twice, so the change is tried in both directions, also on a window that
    // has already been translated and turned back.
    for (const char* language : {"cs", "en", "cs", "en"}) {
        window->setLanguage(QString::fromLatin1(language));
        const bool czech = QLatin1String(language) == QLatin1String("cs");
        for (const QString& text : TextsOf(window.get()))
            for (const Entry& entry : catalogue) {
                const auto& wrong = czech ? entry.SourcePattern : entry.TranslationPattern;
                const auto& right = czech ? entry.TranslationPattern : entry.SourcePattern;
                // A text counts as untranslated only if it fits the other language's pattern and
                // not the one for the current language; some texts fit both and prove nothing.
                if (wrong.match(text).hasMatch() && !right.match(text).hasMatch())
                    ADD_FAILURE() << language << ": \"" << text.toStdString() << "\" is \""
                                  << (czech ? entry.Source : entry.Translation).toStdString()
                                  << "\" untranslated";
            }
        EXPECT_EQ(window->findChild<QAction*>("readAction")->text().remove('&'),
                  czech ? QString::fromUtf8("Číst") : QStringLiteral("Read"));
    }
    // The choice is stored at each change, without the window being closed, so the last one in the
    // list is what the settings hold.
    EXPECT_EQ(studio.Settings.value("language").toString(), "en");
    window->setLanguage(QStringLiteral("en"));
}
