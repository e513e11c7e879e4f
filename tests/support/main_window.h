#pragma once

#include "support/sim_master.h"
#include "ui/ErrorBox.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace testing_support {

inline QStringList Lines(QPlainTextEdit* memo) {
    QStringList lines;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    if (lines.size() == 1 && lines.front().isEmpty())
        lines.clear();
    return lines;
}

// Runs `action` as soon as events are processed next: inside the next modal loop, or at the
// first pump of an upload.
inline void WhenModal(std::function<void()> action) {
    QTimer::singleShot(0, std::move(action));
}

// The two windows as the program builds them, with uploads going to a simulated programmer on a
// manual clock, test.bin in a temporary folder, and error boxes recorded instead of shown.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        Form = std::make_unique<TForm1>();
        Form1 = Form.get();
        Info = std::make_unique<TForm2>(Form.get());
        Form2 = Info.get();
        Form->TestBinFolder = [this] { return Folder.path().toStdString() + "/"; };
        Form->UploadPrototype = std::make_unique<SimMaster>(Bench.Programmer, Bench.Clock);
        SetErrorBoxPresenter([this](const QString& title, const QString& text) {
            ErrorBoxes.push_back(title + " | " + text);
        });
    }
    void TearDown() override {
        SetErrorBoxPresenter({});
        Form2 = nullptr;
        Info.reset();
        Form1 = nullptr;
        Form.reset();
        ManualMaster.reset();
    }

    // A name as a path, by its UTF-8 text: on Windows a narrow name is in the code page.
    static std::filesystem::path PathOf(const QString& name) {
        const QByteArray text = name.toUtf8();
        return std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(text.constData()),
                          static_cast<std::size_t>(text.size())));
    }

    QString WriteFile(const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = Folder.filePath(name);
        std::ofstream(PathOf(path), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    QTemporaryDir Folder;
    SimBench Bench;
    std::unique_ptr<TForm1> Form;
    std::unique_ptr<TForm2> Info;
    QStringList ErrorBoxes;
};

} // namespace testing_support
