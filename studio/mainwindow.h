#pragma once

#include "chip/chips.h"
#include "image/image_files.h"
#include "studio/buffer.h"
#include "studio/language.h"
#include "studio/operations.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QToolBar;
class QToolButton;

namespace studio {

class HexView;
class OperationWorker;

// The studio's window: the port, the chip and its pins, the buffer in a hex editor, the
// operations on the chip, and a log.
class StudioWindow : public QMainWindow {
    Q_OBJECT

public:
    // `settings` outlives the window; `runner` does the bus work (none: the operations stay
    // disabled, saying why).
    explicit StudioWindow(QSettings& settings, std::shared_ptr<OperationRunner> runner = nullptr,
                          QWidget* parent = nullptr);
    ~StudioWindow() override;

    ByteBuffer& buffer() { return Buffer; }
    HexView* view() const { return View; }
    std::optional<chip::ChipInfo> chip() const;
    int pins() const;
    int speed() const;
    bool directWiring() const; // the adapter has no inverters
    QString port() const;

    // What the menu's items do after their dialogs. The reason when it failed (also logged).
    std::optional<QString> openFile(const QString& path);
    std::optional<QString> saveFile(const QString& path, chip::Format format = chip::Format::Auto);
    std::optional<QString> saveLog(const QString& path);
    bool selectChip(const QString& name);
    void fillRange(qsizetype address, qsizetype count, std::uint8_t value);
    void fixEdidChecksums();
    // Before a write: true when it may go on (a wrong EDID checksum asks first).
    bool confirmWrite();
    void setLanguage(const QString& choice); // "", "cs" or "en"
    // The chip compared with the file at `path`, as the menu's item does after its dialog.
    void compareWith(const QString& path);
    // Chip after chip, as the Production dialog starts it: the serial number's field as
    // --serial takes it, the counter file and the log ("" for none).
    void startProduction(const QString& serial, const QString& counterFile, const QString& logFile);
    void log(const QString& line);

    // How the window asks a question; tests answer it themselves.
    std::function<QMessageBox::StandardButton(QWidget*, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons)>
        Ask;
    // The byte Erase fills the chip with, asked before each erase; nothing when cancelled.
    std::function<std::optional<std::uint8_t>(QWidget*, std::uint8_t last)> AskFill;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildActions();
    void buildMenus();
    void buildPanel();
    void retranslate();
    void restoreSettings();
    void saveSettings();
    void fillChips();
    void fillPins();
    void fillPorts();
    void chipChosen();
    void updateChipInfo();
    void updateEdid();
    void updateActions();
    void updateStatus();
    void updateRecent();
    void addRecent(const QString& path);
    void showProblem(const QString& text);
    void startOperation(Operation what);
    void startOperation(Operation what, const QString& file);
    void operationProgress(const OperationProgress& progress);
    void operationFinished(const OperationResult& result);

    // Dialogs behind the menu.
    void chooseOpen();
    void chooseSave();
    void chooseSaveLog();
    void chooseFill();
    void chooseProduction();
    void chooseGoTo();
    void nextDifference(bool forward);
    void showAbout();

    QSettings& Settings;
    ByteBuffer Buffer;
    Language Languages;
    OperationWorker* Worker;
    std::optional<Operation> Running;
    QString PhaseName;        // of the progress shown
    QElapsedTimer PhaseTimer; // since the phase began, for its rate
    QString CurrentFile;
    QString Serial, CounterFile, ProductionLog; // of the production run
    QString CurrentChip;                        // the canonical name the buffer is sized for
    QStringList Recent;

    HexView* View;
    QPlainTextEdit* Log;
    QComboBox* PortBox;
    QComboBox* ChipBox;
    QComboBox* PinsBox;
    QComboBox* SpeedBox;
    QComboBox* WiringBox;
    QLabel* PortLabel;
    QLabel* ChipLabel;
    QLabel* PinsLabel;
    QLabel* SpeedLabel;
    QLabel* WiringLabel;
    QLabel* ChipInfo;
    QLabel* EdidLabel;
    QLabel* EdidState;
    QPushButton* EdidFix;
    QPushButton* RefreshPorts;
    QLabel* LogLabel;
    QLabel* PhaseLabel;
    QProgressBar* Progress;
    QLabel* Verdict;
    QLabel* Counts;
    QLabel* CursorStatus;
    QLabel* FileStatus;

    QMenu* FileMenu;
    QMenu* RecentMenu;
    QMenu* EditMenu;
    QMenu* ChipMenu;
    QMenu* LanguageMenu;
    QMenu* HelpMenu;
    QToolBar* Tools;

    QAction* OpenAction;
    QAction* SaveAction;
    QAction* SaveAsAction;
    QAction* SaveLogAction;
    QAction* QuitAction;
    QAction* UndoAction;
    QAction* RedoAction;
    QAction* CopyAction;
    QAction* SelectAllAction;
    QAction* FillAction;
    QAction* GoToAction;
    QAction* NextDifferenceAction;
    QAction* PreviousDifferenceAction;
    QAction* FixEdidAction;
    QAction* TextColumnAction;
    QAction* ConnectAction;
    QAction* DetectAction;
    QAction* ReadAction;
    QAction* WriteAction;
    QAction* VerifyAction;
    QAction* EraseAction;
    QAction* BlankAction;
    QAction* CompareAction;
    QAction* ReadTwiceAction;
    QAction* ProductionAction;
    QAction* StopAction;
    QAction* OnlyChangedAction;
    QAction* SystemLanguageAction;
    QAction* CzechAction;
    QAction* EnglishAction;
    QActionGroup* LanguageGroup;
    QAction* AboutAction;
    QAction* FocusPortAction;
    QAction* FocusChipAction;
    QAction* FocusEditorAction;
};

} // namespace studio
