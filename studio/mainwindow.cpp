/*
 * Builds the main window and joins the hex editor's buffer to the chip operations. An operation
 * goes from an action through startOperation, which copies the choices and the buffer into a
 * request for the worker. The worker's signals come back to operationProgress and
 * operationFinished, and the latter loads the bytes read or marks differences. Running,
 * CurrentFile, CurrentChip and the undo stack's clean mark are the state these methods share. The
 * builders create widgets mostly without texts, because retranslate sets them at the start and
 * again on each language change.
 */
#include "studio/mainwindow.h"

#include "chip/fastmaster.h"
#include "resources/Resources.h"
#include "studio/edid.h"
#include "studio/hexview.h"
#include "studio/imagefile.h"
#include "studio/ports.h"
#include "studio/text.h"
#include "studio/worker.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace studio {

namespace {

// Eight entries keep each number in the recent files menu to one digit, which updateRecent uses as
// the entry's access key.
constexpr int MaxRecent = 8;
const char* const DefaultChip = "24LC256";

// The bus clocks offered; any other can be typed.
constexpr int Speeds[] = {1000, 10000, 50000, 100000, 400000};

// Whole kilohertz are written as kHz and the rest as Hz, so no digits are lost: 100000 gives "100
// kHz", 1500 gives "1500 Hz". ParseSpeed reads both forms back, which matters because the box's
// text, not its item data, is what speed() uses.
QString SpeedText(int hz) {
    if (hz % 1000 == 0)
        return QStringLiteral("%1 kHz").arg(hz / 1000);
    return QStringLiteral("%1 Hz").arg(hz);
}

// Reads a clock typed with "kHz", "Hz" or no unit, in either case, and gives it in hertz. Text
// that is no whole number, zero, a negative value and a clock above 400 kHz give nullopt.
std::optional<int> ParseSpeed(QString text) {
    text = text.trimmed().toLower();
    int factor = 1;
    // "khz" is tested first because it ends in "hz" as well: the other way round "100 khz" would
    // be cut to "100 k", which is no number.
    if (text.endsWith(QLatin1String("khz"))) {
        factor = 1000;
        text.chop(3);
    } else if (text.endsWith(QLatin1String("hz"))) {
        text.chop(2);
    }
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // The limit is divided instead of the value multiplied, so a huge number cannot overflow int
    // before it is refused. With kHz the largest value taken is 400000 / 1000 = 400; a bare "400"
    // means 400 Hz.
    if (!ok || value <= 0 || value > 400000 / factor)
        return std::nullopt;
    return value * factor;
}

// The levels of A2 A1 A0 as the pin box writes them: a place that carries a block bit is "·".
QString PinsText(const chip::ChipInfo& chip, int pins) {
    // Written from A2 down to A0, matching the box's label. With BlockPins 1 and pins 6 (binary
    // 110) the result is "1 1 ·": the mask hides the level of A0 whatever it is.
    QStringList places;
    for (int bit = 2; bit >= 0; --bit)
        places << ((chip.BlockPins & (1 << bit)) ? QStringLiteral("·")
                                                 : QString::number((pins >> bit) & 1));
    return places.join(QLatin1Char(' '));
}

// Takes 0x1A0, 1A0h or plain decimal, so 0x1A0, 1A0h and 416 are the same address, while "10"
// without a mark is ten. Only the form is checked here, and values beyond 32 bits fail; whether
// the address lies in the buffer is for the caller to test.
std::optional<std::uint32_t> ParseAddress(QString text) {
    text = text.trimmed();
    bool ok = false;
    std::uint32_t value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toUInt(&ok, 16);
    else if (text.endsWith(QLatin1Char('h'), Qt::CaseInsensitive))
        value = text.chopped(1).toUInt(&ok, 16);
    else
        value = text.toUInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A view of the buffer's own storage, not a copy: use it at once and do not keep it across an
// edit, a load or a resize.
std::span<const std::uint8_t> Bytes(const ByteBuffer& buffer) {
    return {reinterpret_cast<const std::uint8_t*>(buffer.bytes().constData()),
            static_cast<std::size_t>(buffer.size())};
}

// The formats by the names the log gives them.
QString FormatText(chip::Format format) {
    // Every value but Hex and SRecord reads as raw bytes, Auto among them.
    switch (format) {
    case chip::Format::Hex:
        return QStringLiteral("Intel HEX");
    case chip::Format::SRecord:
        // A free function has no tr(), so the class's context is named by hand; with another
        // context the lookup would miss the translations filed under studio::StudioWindow.
        return QCoreApplication::translate("studio::StudioWindow", "S-records");
    default:
        return QCoreApplication::translate("studio::StudioWindow", "raw bytes");
    }
}

QString NativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

// The settings are kept by reference and must outlive the window. The worker gets the window as
// its Qt parent, which owns it.
StudioWindow::StudioWindow(QSettings& settings, std::shared_ptr<OperationRunner> runner,
                           QWidget* parent)
    : QMainWindow(parent), Settings(settings),
      Worker(new OperationWorker(std::move(runner), this)) {
    setObjectName(QStringLiteral("StudioWindow"));
    setWindowIcon(ApplicationIcon());
    setAcceptDrops(true);
    // Problems, the EDID question and the question at closing all go through this member, so
    // replacing the callable replaces those message boxes. Whatever stands in must return one of
    // the buttons offered.
    Ask = [](QWidget* owner, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons) {
        return QMessageBox::question(owner, title, text, buttons);
    };
    // Shows the last fill byte as two hexadecimal digits and returns the byte typed, or nullopt,
    // on which startOperation gives up the erase.
    AskFill = [](QWidget* owner, std::uint8_t last) -> std::optional<std::uint8_t> {
        bool ok = false;
        const QString text = QInputDialog::getText(
            owner, tr("Erase"), tr("Fill the chip with the byte (hexadecimal):"), QLineEdit::Normal,
            QStringLiteral("%1").arg(last, 2, 16, QLatin1Char('0')).toUpper(), &ok);
        // This overwrites the dialog's own ok. A cancelled dialog returns a null string, which
        // does not parse, so one test covers both cancelling and bad input; "100" parses but is
        // refused as above FF.
        const uint value = text.trimmed().toUInt(&ok, 16);
        if (!ok || value > 0xFF)
            return std::nullopt;
        return static_cast<std::uint8_t>(value);
    };
    connect(Worker, &OperationWorker::progress, this, &StudioWindow::operationProgress);
    connect(Worker, &OperationWorker::logged, this, &StudioWindow::log);
    connect(Worker, &OperationWorker::finished, this, &StudioWindow::operationFinished);

    // The order matters: the menus take actions and the language group made by buildActions, and
    // restoreSettings needs the filled chip list as well as the toolbar that restoreState puts
    // back. retranslate comes after the settings so that the texts are in the restored language.
    buildActions();
    buildPanel();
    buildMenus();
    fillChips();
    fillPorts();
    restoreSettings();
    retranslate();
    updateActions();
    updateEdid();
    updateStatus();
}

StudioWindow::~StudioWindow() = default;

void StudioWindow::buildActions() {
    // Adding each action to the window itself lets its shortcut work without depending on a menu
    // or toolbar that shows it. The object name stays the same in every language, unlike the text.
    auto action = [this](const char* name, QKeySequence key = {}) {
        auto* a = new QAction(this);
        a->setObjectName(QLatin1String(name));
        if (!key.isEmpty())
            a->setShortcut(key);
        addAction(a);
        return a;
    };
    OpenAction = action("openAction", QKeySequence::Open);
    SaveAction = action("saveAction", QKeySequence::Save);
    SaveAsAction = action("saveAsAction", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    SaveLogAction = action("saveLogAction", QKeySequence(Qt::CTRL | Qt::Key_L));
    QuitAction = action("quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The undo stack makes these two actions and enables or disables them by itself, so
    // updateActions leaves them out.
    UndoAction = Buffer.undoStack()->createUndoAction(this);
    UndoAction->setObjectName(QStringLiteral("undoAction"));
    UndoAction->setShortcut(QKeySequence::Undo);
    RedoAction = Buffer.undoStack()->createRedoAction(this);
    RedoAction->setObjectName(QStringLiteral("redoAction"));
    RedoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    CopyAction = action("copyAction", QKeySequence::Copy);
    SelectAllAction = action("selectAllAction", QKeySequence::SelectAll);
    FillAction = action("fillAction", QKeySequence(Qt::CTRL | Qt::Key_I));
    GoToAction = action("goToAction", QKeySequence(Qt::CTRL | Qt::Key_G));
    NextDifferenceAction = action("nextDifferenceAction", QKeySequence(Qt::Key_F8));
    PreviousDifferenceAction =
        action("previousDifferenceAction", QKeySequence(Qt::SHIFT | Qt::Key_F8));
    FixEdidAction = action("fixEdidAction", QKeySequence(Qt::CTRL | Qt::Key_E));
    TextColumnAction = action("textColumnAction", QKeySequence(Qt::CTRL | Qt::Key_T));
    TextColumnAction->setCheckable(true);
    ConnectAction = action("connectAction", QKeySequence(Qt::Key_F3));
    DetectAction = action("detectAction", QKeySequence(Qt::Key_F4));
    ReadAction = action("readAction", QKeySequence(Qt::Key_F5));
    WriteAction = action("writeAction", QKeySequence(Qt::Key_F6));
    VerifyAction = action("verifyAction", QKeySequence(Qt::Key_F7));
    EraseAction = action("eraseAction", QKeySequence(Qt::SHIFT | Qt::Key_F6));
    BlankAction = action("blankCheckAction", QKeySequence(Qt::SHIFT | Qt::Key_F7));
    CompareAction = action("compareAction", QKeySequence(Qt::CTRL | Qt::Key_F7));
    ReadTwiceAction = action("readTwiceAction", QKeySequence(Qt::SHIFT | Qt::Key_F5));
    ProductionAction = action("productionAction", QKeySequence(Qt::Key_F9));
    StopAction = action("stopAction", QKeySequence(Qt::Key_Escape));
    OnlyChangedAction = action("onlyChangedAction", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    OnlyChangedAction->setCheckable(true);
    SystemLanguageAction = action("systemLanguageAction");
    CzechAction = action("czechAction");
    EnglishAction = action("englishAction");
    // An action group is exclusive by default: checking one language clears the mark on the other
    // two.
    LanguageGroup = new QActionGroup(this);
    for (QAction* a : {SystemLanguageAction, CzechAction, EnglishAction}) {
        a->setCheckable(true);
        LanguageGroup->addAction(a);
    }
    AboutAction = action("aboutAction", QKeySequence::HelpContents);
    FocusPortAction = action("focusPortAction", QKeySequence(Qt::ALT | Qt::Key_1));
    FocusChipAction = action("focusChipAction", QKeySequence(Qt::ALT | Qt::Key_2));
    FocusEditorAction = action("focusEditorAction", QKeySequence(Qt::ALT | Qt::Key_3));

    connect(OpenAction, &QAction::triggered, this, &StudioWindow::chooseOpen);
    // Without a current file, as at the start or after reading a chip, Save acts as Save as.
    connect(SaveAction, &QAction::triggered, this, [this] {
        if (CurrentFile.isEmpty())
            chooseSave();
        else
            saveFile(CurrentFile);
    });
    connect(SaveAsAction, &QAction::triggered, this, &StudioWindow::chooseSave);
    connect(SaveLogAction, &QAction::triggered, this, &StudioWindow::chooseSaveLog);
    connect(QuitAction, &QAction::triggered, this, &QWidget::close);
    // View does not exist until buildPanel runs. The lambda looks the member up when the action
    // fires, so the connection can be made this early; the same holds for PortBox and ChipBox
    // below.
    connect(CopyAction, &QAction::triggered, this, [this] { View->copy(); });
    connect(SelectAllAction, &QAction::triggered, this, [this] { View->selectAll(); });
    connect(FillAction, &QAction::triggered, this, &StudioWindow::chooseFill);
    connect(GoToAction, &QAction::triggered, this, &StudioWindow::chooseGoTo);
    connect(NextDifferenceAction, &QAction::triggered, this, [this] { nextDifference(true); });
    connect(PreviousDifferenceAction, &QAction::triggered, this, [this] { nextDifference(false); });
    connect(FixEdidAction, &QAction::triggered, this, &StudioWindow::fixEdidChecksums);
    // Connected to toggled, not triggered, so a change of the check mark made by code switches the
    // column too. The focus goes back to the editor so that typing can go on there.
    connect(TextColumnAction, &QAction::toggled, this, [this](bool text) {
        View->setColumn(text ? HexView::Column::Text : HexView::Column::Hex);
        View->setFocus();
    });
    // Each action leads to the one-argument startOperation, which first asks for a file or the
    // production details where the operation needs them.
    const std::pair<QAction*, Operation> operations[] = {
        {ConnectAction, Operation::Connect},     {DetectAction, Operation::Detect},
        {ReadAction, Operation::Read},           {WriteAction, Operation::Write},
        {VerifyAction, Operation::Verify},       {EraseAction, Operation::Erase},
        {BlankAction, Operation::BlankCheck},    {CompareAction, Operation::Compare},
        {ReadTwiceAction, Operation::ReadTwice}, {ProductionAction, Operation::Production},
    };
    for (auto [a, what] : operations)
        connect(a, &QAction::triggered, this, [this, what = what] { startOperation(what); });
    // This is a request and returns at once. The controls stay locked until the worker's finished
    // signal reaches operationFinished.
    connect(StopAction, &QAction::triggered, this, [this] {
        if (Worker->busy()) {
            Worker->stop();
            log(tr("Stop asked: the operation ends at the next page."));
        }
    });
    // The language actions use triggered, which setChecked does not emit, so the check marks set
    // in setLanguage and restoreSettings do not start another language change.
    connect(SystemLanguageAction, &QAction::triggered, this, [this] { setLanguage({}); });
    connect(CzechAction, &QAction::triggered, this, [this] { setLanguage(QStringLiteral("cs")); });
    connect(EnglishAction, &QAction::triggered, this,
            [this] { setLanguage(QStringLiteral("en")); });
    connect(AboutAction, &QAction::triggered, this, &StudioWindow::showAbout);
    connect(FocusPortAction, &QAction::triggered, this, [this] { PortBox->setFocus(); });
    connect(FocusChipAction, &QAction::triggered, this, [this] { ChipBox->setFocus(); });
    connect(FocusEditorAction, &QAction::triggered, this, [this] { View->setFocus(); });
    // The "(edited)" mark in the status bar follows the clean state, which also changes when undo
    // or redo passes the point of the last save.
    connect(Buffer.undoStack(), &QUndoStack::cleanChanged, this, &StudioWindow::updateStatus);
}

// Lays out the settings, EDID state and progress on the left, the editor above the log on the
// right. Labels stay empty here for retranslate to fill, and the signals are connected last, once
// the widgets they touch exist.
void StudioWindow::buildPanel() {
    auto* central = new QSplitter(Qt::Horizontal, this);
    central->setObjectName(QStringLiteral("mainSplitter"));
    central->setChildrenCollapsible(false);

    auto* panel = new QWidget(central);
    panel->setObjectName(QStringLiteral("panel"));
    auto* panelLayout = new QVBoxLayout(panel);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    PortLabel = new QLabel(panel);
    PortBox = new QComboBox(panel);
    PortBox->setObjectName(QStringLiteral("portBox"));
    PortBox->setEditable(true);
    // A typed port name is used as it stands and does not become a list entry. The clock box below
    // does the same.
    PortBox->setInsertPolicy(QComboBox::NoInsert);
    // The width follows the minimum length set below, not the longest entry, so a long port
    // description does not widen the whole panel.
    PortBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    PortBox->setMinimumContentsLength(14);
    RefreshPorts = new QPushButton(panel);
    RefreshPorts->setObjectName(QStringLiteral("refreshPorts"));
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(PortBox, 1);
    portRow->addWidget(RefreshPorts);
    PortLabel->setBuddy(PortBox);
    form->addRow(PortLabel, portRow);

    ChipLabel = new QLabel(panel);
    ChipBox = new QComboBox(panel);
    ChipBox->setObjectName(QStringLiteral("chipBox"));
    ChipLabel->setBuddy(ChipBox);
    form->addRow(ChipLabel, ChipBox);
    ChipInfo = new QLabel(panel);
    ChipInfo->setObjectName(QStringLiteral("chipInfo"));
    ChipInfo->setWordWrap(true);
    ChipInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(ChipInfo);
    PinsLabel = new QLabel(panel);
    PinsBox = new QComboBox(panel);
    PinsBox->setObjectName(QStringLiteral("pinsBox"));
    PinsLabel->setBuddy(PinsBox);
    form->addRow(PinsLabel, PinsBox);
    SpeedLabel = new QLabel(panel);
    SpeedBox = new QComboBox(panel);
    SpeedBox->setObjectName(QStringLiteral("speedBox"));
    SpeedBox->setEditable(true);
    SpeedBox->setInsertPolicy(QComboBox::NoInsert);
    for (int hz : Speeds)
        SpeedBox->addItem(SpeedText(hz), hz);
    SpeedLabel->setBuddy(SpeedBox);
    form->addRow(SpeedLabel, SpeedBox);
    WiringLabel = new QLabel(panel);
    WiringBox = new QComboBox(panel);
    WiringBox->setObjectName(QStringLiteral("wiringBox"));
    // The item data is the answer directWiring() gives. Keep this order: retranslate names the
    // entries by index, and restoreSettings picks index 1 for an adapter without inverters.
    WiringBox->addItem(QString(), false);
    WiringBox->addItem(QString(), true);
    WiringLabel->setBuddy(WiringBox);
    form->addRow(WiringLabel, WiringBox);
    panelLayout->addLayout(form);

    EdidLabel = new QLabel(panel);
    EdidLabel->setObjectName(QStringLiteral("edidLabel"));
    QFont heading = EdidLabel->font();
    heading.setBold(true);
    EdidLabel->setFont(heading);
    EdidState = new QLabel(panel);
    EdidState->setObjectName(QStringLiteral("edidState"));
    EdidState->setWordWrap(true);
    EdidFix = new QPushButton(panel);
    EdidFix->setObjectName(QStringLiteral("edidFix"));
    connect(EdidFix, &QPushButton::clicked, this, &StudioWindow::fixEdidChecksums);
    panelLayout->addSpacing(8);
    panelLayout->addWidget(EdidLabel);
    panelLayout->addWidget(EdidState);
    panelLayout->addWidget(EdidFix, 0, Qt::AlignLeft);

    PhaseLabel = new QLabel(panel);
    PhaseLabel->setObjectName(QStringLiteral("phaseLabel"));
    PhaseLabel->setWordWrap(true);
    Progress = new QProgressBar(panel);
    Progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 1 at value 0 draws an empty bar. The range 0 to 0, used while the size of
    // the work is unknown, makes Qt show a moving busy bar instead.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    Progress->setTextVisible(false);
    panelLayout->addSpacing(8);
    panelLayout->addWidget(PhaseLabel);
    panelLayout->addWidget(Progress);
    // Production: the last chip's verdict, large, and the counts.
    Verdict = new QLabel(panel);
    Verdict->setObjectName(QStringLiteral("verdictLabel"));
    Verdict->setAlignment(Qt::AlignCenter);
    QFont large = Verdict->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 3);
    Verdict->setFont(large);
    // The verdict and the counts stay hidden until startProduction shows them.
    Verdict->hide();
    Counts = new QLabel(panel);
    Counts->setObjectName(QStringLiteral("countsLabel"));
    Counts->setAlignment(Qt::AlignCenter);
    Counts->hide();
    panelLayout->addWidget(Verdict);
    panelLayout->addWidget(Counts);
    panelLayout->addStretch(1);

    auto* right = new QSplitter(Qt::Vertical, central);
    right->setObjectName(QStringLiteral("editorSplitter"));
    right->setChildrenCollapsible(false);
    View = new HexView(right);
    View->setObjectName(QStringLiteral("hexView"));
    View->setBuffer(&Buffer);
    auto* logBox = new QWidget(right);
    auto* logLayout = new QVBoxLayout(logBox);
    logLayout->setContentsMargins(0, 0, 0, 0);
    LogLabel = new QLabel(logBox);
    Log = new QPlainTextEdit(logBox);
    Log->setObjectName(QStringLiteral("log"));
    Log->setReadOnly(true);
    // Tab leaves the log instead of being taken by it, so the keyboard can go round the whole
    // window.
    Log->setTabChangesFocus(true);
    // Beyond 10000 lines the oldest are dropped, in a long production run for instance, and
    // saveLog writes what is still here.
    Log->setMaximumBlockCount(10000);
    LogLabel->setBuddy(Log);
    logLayout->addWidget(LogLabel);
    logLayout->addWidget(Log);
    // Extra height is shared 3 to 1 between the editor and the log; extra width goes to the editor
    // side, while the panel keeps its own.
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    central->setStretchFactor(0, 0);
    central->setStretchFactor(1, 1);
    setCentralWidget(central);

    CursorStatus = new QLabel(this);
    CursorStatus->setObjectName(QStringLiteral("cursorStatus"));
    FileStatus = new QLabel(this);
    FileStatus->setObjectName(QStringLiteral("fileStatus"));
    statusBar()->addWidget(CursorStatus);
    statusBar()->addPermanentWidget(FileStatus);

    // The order Tab goes: port, its refresh, chip, pins, speed, the EDID fix, the editor, the
    // log.
    setTabOrder(PortBox, RefreshPorts);
    setTabOrder(RefreshPorts, ChipBox);
    setTabOrder(ChipBox, PinsBox);
    setTabOrder(PinsBox, SpeedBox);
    setTabOrder(SpeedBox, WiringBox);
    setTabOrder(WiringBox, EdidFix);
    setTabOrder(EdidFix, View);
    setTabOrder(View, Log);

    connect(RefreshPorts, &QPushButton::clicked, this, &StudioWindow::fillPorts);
    connect(ChipBox, &QComboBox::currentIndexChanged, this, &StudioWindow::chipChosen);
    connect(View, &HexView::cursorMoved, this, &StudioWindow::updateStatus);
    connect(View, &HexView::selectionChanged, this, &StudioWindow::updateStatus);
    // An edit and a whole new content arrive as separate signals. Both can change the checksums
    // and the byte under the cursor, so both refresh the two displays.
    connect(&Buffer, &ByteBuffer::bytesChanged, this, [this] {
        updateEdid();
        updateStatus();
    });
    connect(&Buffer, &ByteBuffer::reset, this, [this] {
        updateEdid();
        updateStatus();
    });
    // The two difference actions are enabled from the buffer's list, so they must be looked at
    // again when it changes.
    connect(&Buffer, &ByteBuffer::differencesChanged, this, &StudioWindow::updateActions);
}

// Places the actions in the menus and the toolbar. The menus are made with empty titles and kept
// in members, because retranslate has to name them again in each language.
void StudioWindow::buildMenus() {
    FileMenu = menuBar()->addMenu(QString());
    FileMenu->addAction(OpenAction);
    RecentMenu = FileMenu->addMenu(QString());
    RecentMenu->setObjectName(QStringLiteral("recentMenu"));
    FileMenu->addAction(SaveAction);
    FileMenu->addAction(SaveAsAction);
    FileMenu->addSeparator();
    FileMenu->addAction(SaveLogAction);
    FileMenu->addSeparator();
    FileMenu->addAction(QuitAction);

    EditMenu = menuBar()->addMenu(QString());
    EditMenu->addAction(UndoAction);
    EditMenu->addAction(RedoAction);
    EditMenu->addSeparator();
    EditMenu->addAction(CopyAction);
    EditMenu->addAction(SelectAllAction);
    EditMenu->addAction(FillAction);
    EditMenu->addAction(GoToAction);
    EditMenu->addAction(TextColumnAction);
    EditMenu->addSeparator();
    EditMenu->addAction(NextDifferenceAction);
    EditMenu->addAction(PreviousDifferenceAction);
    EditMenu->addSeparator();
    EditMenu->addAction(FixEdidAction);

    ChipMenu = menuBar()->addMenu(QString());
    ChipMenu->addAction(ConnectAction);
    ChipMenu->addAction(DetectAction);
    ChipMenu->addSeparator();
    for (QAction* a : {ReadAction, WriteAction, VerifyAction, EraseAction, BlankAction,
                       CompareAction, ReadTwiceAction})
        ChipMenu->addAction(a);
    ChipMenu->addAction(OnlyChangedAction);
    ChipMenu->addSeparator();
    ChipMenu->addAction(ProductionAction);
    ChipMenu->addSeparator();
    ChipMenu->addAction(StopAction);
    ChipMenu->addSeparator();
    for (QAction* a : {FocusPortAction, FocusChipAction, FocusEditorAction})
        ChipMenu->addAction(a);

    LanguageMenu = menuBar()->addMenu(QString());
    LanguageMenu->addActions(LanguageGroup->actions());
    HelpMenu = menuBar()->addMenu(QString());
    HelpMenu->addAction(AboutAction);

    Tools = addToolBar(QString());
    // saveState and restoreState recognise a toolbar by its object name; without it, or with a
    // changed one, the stored position would not be found.
    Tools->setObjectName(QStringLiteral("toolBar"));
    Tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Tools->addAction(OpenAction);
    Tools->addAction(SaveAction);
    Tools->addSeparator();
    Tools->addAction(ConnectAction);
    Tools->addAction(DetectAction);
    Tools->addSeparator();
    for (QAction* a :
         {ReadAction, WriteAction, VerifyAction, EraseAction, BlankAction, CompareAction})
        Tools->addAction(a);
    Tools->addSeparator();
    Tools->addAction(StopAction);
}

// Sets the window's texts in the current language and rebuilds those made from data. It also sets
// the title from CurrentFile, so the methods that change the file call it too. It can run any
// number of times, so it must keep what the user has chosen or typed.
void StudioWindow::retranslate() {
    setWindowTitle(CurrentFile.isEmpty()
                       ? tr("Programátor Studio")
                       : tr("%1 – Programátor Studio").arg(QFileInfo(CurrentFile).fileName()));
    FileMenu->setTitle(tr("&File"));
    RecentMenu->setTitle(tr("Open &recent"));
    EditMenu->setTitle(tr("&Edit"));
    ChipMenu->setTitle(tr("&Chip"));
    LanguageMenu->setTitle(tr("&Language"));
    HelpMenu->setTitle(tr("&Help"));
    Tools->setWindowTitle(tr("Operations"));

    OpenAction->setText(tr("&Open…"));
    SaveAction->setText(tr("&Save"));
    SaveAsAction->setText(tr("Save &as…"));
    SaveLogAction->setText(tr("Save the &log…"));
    QuitAction->setText(tr("&Quit"));
    UndoAction->setText(tr("&Undo"));
    RedoAction->setText(tr("&Redo"));
    CopyAction->setText(tr("&Copy"));
    SelectAllAction->setText(tr("Select &all"));
    FillAction->setText(tr("&Fill…"));
    GoToAction->setText(tr("&Go to address…"));
    TextColumnAction->setText(tr("Type in the &text column"));
    NextDifferenceAction->setText(tr("&Next difference"));
    PreviousDifferenceAction->setText(tr("&Previous difference"));
    FixEdidAction->setText(tr("Fix the &EDID checksum"));
    ConnectAction->setText(tr("Co&nnect"));
    DetectAction->setText(tr("&Detect"));
    ReadAction->setText(tr("&Read"));
    WriteAction->setText(tr("&Write"));
    VerifyAction->setText(tr("&Verify"));
    EraseAction->setText(tr("&Erase"));
    BlankAction->setText(tr("&Blank check"));
    CompareAction->setText(tr("&Compare with a file…"));
    ReadTwiceAction->setText(tr("Read &twice and compare"));
    ProductionAction->setText(tr("&Production…"));
    StopAction->setText(tr("&Stop"));
    OnlyChangedAction->setText(tr("Write &only what changed"));
    FocusPortAction->setText(tr("Go to the p&ort"));
    FocusChipAction->setText(tr("Go to the c&hip"));
    FocusEditorAction->setText(tr("Go to the e&ditor"));
    SystemLanguageAction->setText(tr("&System language"));
    CzechAction->setText(QStringLiteral("Če&ština"));
    EnglishAction->setText(QStringLiteral("&English"));
    AboutAction->setText(tr("&About Programátor Studio"));

    PortLabel->setText(tr("&Port:"));
    ChipLabel->setText(tr("C&hip:"));
    PinsLabel->setText(tr("P&ins A2 A1 A0:"));
    SpeedLabel->setText(tr("&Bus clock:"));
    WiringLabel->setText(tr("&Adapter:"));
    WiringBox->setItemText(0, tr("Inverting adapter"));
    WiringBox->setItemText(1, tr("Adapter without inverters"));
    RefreshPorts->setText(tr("Re&fresh"));
    EdidLabel->setText(tr("EDID"));
    EdidFix->setText(tr("Fi&x the checksum"));
    LogLabel->setText(tr("&Log"));

    PortBox->setAccessibleName(tr("Port"));
    PortBox->setToolTip(tr("The port of the programmer: a port of this computer, a simulated "
                           "programmer (sim…) or any name typed in"));
    RefreshPorts->setAccessibleName(tr("Refresh the ports"));
    RefreshPorts->setToolTip(tr("Look for the ports again"));
    ChipBox->setAccessibleName(tr("Chip"));
    ChipBox->setToolTip(tr("The chip in the socket or the clip"));
    ChipInfo->setAccessibleName(tr("What the chip is"));
    PinsBox->setAccessibleName(tr("Address pins A2 A1 A0"));
    PinsBox->setToolTip(tr("The levels the chip's address pins are wired to; · marks a place "
                           "the chip uses for its address instead of a pin"));
    SpeedBox->setAccessibleName(tr("Bus clock"));
    SpeedBox->setToolTip(tr("The I2C clock to try, up to 400 kHz"));
    WiringBox->setAccessibleName(tr("Adapter wiring"));
    WiringBox->setToolTip(tr("How the serial cable drives the bus: through inverters (the usual "
                             "adapter, asserted DTR pulls SDA low) or without them (asserted DTR "
                             "drives SDA high)"));
    EdidFix->setAccessibleName(tr("Fix the EDID checksum"));
    EdidState->setAccessibleName(tr("EDID checksum"));
    View->setAccessibleName(tr("Buffer"));
    View->setAccessibleDescription(tr("The bytes for the chip: address, hexadecimal and text. "
                                      "Typing overwrites; Ctrl+T types in the text column."));
    Log->setAccessibleName(tr("Log"));
    Progress->setAccessibleName(tr("Progress"));

    // With a worker that can run operations the tip is the action's own text without the access
    // key mark and the ellipsis: "&Compare with a file…" becomes "Compare with a file". Otherwise
    // each operation explains why it is disabled.
    const QString notYet = tr("Not available yet: this version cannot talk to a chip; "
                              "the bus operations come with the next one.");
    for (QAction* a :
         {ConnectAction, DetectAction, ReadAction, WriteAction, VerifyAction, EraseAction,
          BlankAction, CompareAction, ReadTwiceAction, ProductionAction, StopAction})
        a->setToolTip(Worker->available()
                          ? a->text().remove(QLatin1Char('&')).remove(QStringLiteral("…"))
                          : notYet);

    // The texts made from data, in the new language.
    const int pinsIndex = PinsBox->currentIndex();
    // The entries hold translated words, so the list is built again; the index taken before and
    // set after keeps the choice, since the same chip gives the same entries.
    fillPins();
    PinsBox->setCurrentIndex(pinsIndex);
    const QString typed = PortBox->currentText();
    fillPorts();
    PortBox->setEditText(typed);
    updateChipInfo();
    updateEdid();
    updateRecent();
    updateStatus();
    // While an operation runs, the label holds its phase and must not be overwritten by a language
    // change.
    if (!Running)
        PhaseLabel->setText(tr("Idle"));
}

// One language switch can bring several of these events, as Qt announces each translator added or
// removed; retranslate simply runs again.
void StudioWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// The signal is blocked because the first item added becomes current and would start chipChosen
// before the settings are read; restoreSettings calls it when the choice is made. The name is
// stored as item data too, since that is what chip() looks up.
void StudioWindow::fillChips() {
    const QSignalBlocker block(ChipBox);
    ChipBox->clear();
    for (const chip::ChipInfo& c : chip::Chips())
        ChipBox->addItem(QString::fromStdString(c.Name), QString::fromStdString(c.Name));
}

// The record comes from the chip table each time, by the name in the box, so there is no second
// copy to keep in step. Callers must handle nullopt.
std::optional<chip::ChipInfo> StudioWindow::chip() const {
    return chip::FindChip(ChipBox->currentData().toString().toStdString());
}

// Offers the pin levels the chosen chip can have, leaving out those that AddressPinsProblem
// objects to. Because entries can be missing, an index in the box is not the level: the item data
// is.
void StudioWindow::fillPins() {
    const auto c = chip();
    // Taken before the list is cleared, so that the levels survive a change of chip where the new
    // chip allows them too; otherwise the first entry is chosen below.
    const int previous = PinsBox->currentData().isValid() ? PinsBox->currentData().toInt() : 0;
    const QSignalBlocker block(PinsBox);
    PinsBox->clear();
    if (!c)
        return;
    for (int pins = 0; pins < 8; ++pins) {
        if (chip::AddressPinsProblem(*c, static_cast<std::uint64_t>(pins)))
            continue;
        const std::uint8_t control = chip::ControlByte(*c, pins, 0, false);
        PinsBox->addItem(
            tr("%1   (control byte %2)")
                .arg(PinsText(*c, pins),
                     QStringLiteral("%1").arg(control, 2, 16, QLatin1Char('0')).toUpper()),
            pins);
    }
    const int index = PinsBox->findData(previous);
    PinsBox->setCurrentIndex(index >= 0 ? index : 0);
}

// With no entry chosen the data is an invalid QVariant, which converts to 0.
int StudioWindow::pins() const {
    return PinsBox->currentData().toInt();
}

// Text that ParseSpeed refuses falls back to the default clock without a message. saveSettings
// stores this result, so a mistyped clock is not kept for the next start.
int StudioWindow::speed() const {
    return ParseSpeed(SpeedBox->currentText()).value_or(chip::DefaultSpeed);
}

bool StudioWindow::directWiring() const {
    return WiringBox->currentData().toBool();
}

QString StudioWindow::port() const {
    // An entry is shown as "name — what it is"; what is opened is the name.
    const QString text = PortBox->currentText().trimmed();
    // A text equal to a list entry gives the name in its data; other text is taken as a name typed
    // by hand. The text is compared instead of using currentIndex, which can still point to an old
    // entry after typing.
    const int index = PortBox->findText(text);
    if (index >= 0 && PortBox->itemData(index).isValid())
        return PortBox->itemData(index).toString();
    return text;
}

// Looks up the system's ports, the adapters and the simulated programmers anew and lists them in
// that order, with the bare name as the data behind each description.
void StudioWindow::fillPorts() {
    // Filling the box makes its first entry current and puts that into the edit field, so the text
    // is saved here and put back at the end. On the first fill it is empty, which leaves no port
    // chosen until restoreSettings sets one.
    const QString typed = PortBox->currentText();
    const QSignalBlocker block(PortBox);
    PortBox->clear();
    const QString dash = QStringLiteral(" — ");
    for (const PortEntry& entry :
         SystemPortEntries() + AdapterPortEntries() + SimulatedPortEntries()) {
        PortBox->addItem(entry.Name + dash + entry.Description, entry.Name);
        PortBox->setItemData(PortBox->count() - 1, entry.Description, Qt::ToolTipRole);
    }
    PortBox->setEditText(typed);
}

// Chooses a chip by a name that FindChip knows and returns whether the box now shows it. The
// lookup gives the table's own name, which is the one the list holds as data.
bool StudioWindow::selectChip(const QString& name) {
    const auto found = chip::FindChip(name.toStdString());
    if (!found)
        return false;
    const int index = ChipBox->findData(QString::fromStdString(found->Name));
    if (index < 0)
        return false;
    ChipBox->setCurrentIndex(index);
    // Setting the index runs chipChosen at once, and that puts the old chip back if the buffer
    // cannot take the new size. Comparing again is how such a refusal shows in the result.
    return ChipBox->currentData().toString() == QString::fromStdString(found->Name);
}

// Fits the buffer to the chosen chip first and changes the rest only when that worked, so
// CurrentChip names the chip the buffer was last sized for.
void StudioWindow::chipChosen() {
    const auto c = chip();
    if (!c)
        return;
    // resize returns the reason when it refuses. The box then goes back to CurrentChip with its
    // signals blocked, so that this method is not entered a second time.
    if (auto problem = Buffer.resize(c->Capacity)) {
        // The buffer keeps its size and the chip it was made for.
        const QSignalBlocker block(ChipBox);
        ChipBox->setCurrentIndex(ChipBox->findData(CurrentChip));
        showProblem(*problem);
        return;
    }
    CurrentChip = QString::fromStdString(c->Name);
    fillPins();
    updateChipInfo();
}

// Composes the description below the chip box. The write cycle is stored in nanoseconds, so
// 5000000 shows as 5 ms; the lines on block bits, pins and other names appear where the chip has
// them.
void StudioWindow::updateChipInfo() {
    const auto c = chip();
    if (!c) {
        ChipInfo->clear();
        return;
    }
    const QStringList names = MakerNames(QString::fromStdString(c->Name));
    QString text = tr("%1, page %2 B, address bytes: %3, write cycle %4 ms")
                       .arg(SizeText(c->Capacity))
                       .arg(c->PageSize)
                       .arg(c->AddressBytes)
                       .arg(static_cast<double>(c->WriteCycleNs) / 1e6);
    if (c->BlockBits > 0)
        text += QLatin1Char('\n') + tr("address bits in the control byte: %1").arg(c->BlockBits);
    if (c->PinsTiedHigh != 0) {
        QStringList high;
        for (int bit = 2; bit >= 0; --bit)
            if (c->PinsTiedHigh & (1 << bit))
                high << QStringLiteral("A%1").arg(bit);
        text += QLatin1Char('\n') + tr("Needs %1 wired high").arg(high.join(QStringLiteral(", ")));
    }
    // The first name is left out, so a list of one adds no line.
    if (names.size() > 1)
        text +=
            QLatin1Char('\n') + tr("Also sold as %1").arg(names.mid(1).join(QStringLiteral(", ")));
    ChipInfo->setText(text);
}

// Searches the whole buffer again on each change and shows one line for each block found, with the
// text in red if one checksum is wrong. With no block the heading and the state are hidden, and
// the button and the menu action go with them.
void StudioWindow::updateEdid() {
    const auto blocks = FindEdidBlocks(Bytes(Buffer));
    const bool found = !blocks.empty();
    EdidLabel->setVisible(found);
    EdidState->setVisible(found);
    QStringList lines;
    bool wrong = false;
    for (const EdidBlock& block : blocks) {
        const QString which = block.Base ? tr("EDID at %1").arg(AddressText(block.Offset))
                                         : tr("extension at %1").arg(AddressText(block.Offset));
        const QString byte =
            QStringLiteral("%1").arg(block.Stored, 2, 16, QLatin1Char('0')).toUpper();
        if (block.Ok()) {
            lines << tr("%1: checksum %2 is right").arg(which, byte);
        } else {
            wrong = true;
            lines << tr("%1: checksum %2 is wrong, it should be %3")
                         .arg(which, byte,
                              QStringLiteral("%1")
                                  .arg(block.Expected, 2, 16, QLatin1Char('0'))
                                  .toUpper());
        }
    }
    EdidState->setText(lines.join(QLatin1Char('\n')));
    EdidState->setStyleSheet(wrong ? QStringLiteral("color: #b00000;") : QString());
    EdidFix->setVisible(wrong);
    FixEdidAction->setEnabled(wrong);
}

// Corrects each wrong block in the buffer, not on the chip. The blocks are found once, before the
// first change; an overwrite replaces a byte in place, so the later offsets still hold.
void StudioWindow::fixEdidChecksums() {
    const auto blocks = FindEdidBlocks(Bytes(Buffer));
    if (std::all_of(blocks.begin(), blocks.end(), [](const EdidBlock& b) { return b.Ok(); }))
        return; // nothing to undo afterwards
    // The macro makes the corrections of several blocks one undo step. That is also why the method
    // returns before it when there is nothing to fix: an empty macro would still be a step.
    Buffer.undoStack()->beginMacro(tr("Fix the EDID checksum"));
    for (const EdidBlock& block : blocks)
        if (!block.Ok()) {
            // The checksum is the last byte of its block: with EDID's 128-byte blocks, the one at
            // 0x80 has it at 0x80 + 128 - 1 = 0xFF.
            Buffer.overwrite(block.Offset + EdidBlockSize - 1,
                             QByteArray(1, static_cast<char>(block.Expected)));
            log(tr("EDID checksum at %1 set to %2")
                    .arg(AddressText(block.Offset + EdidBlockSize - 1),
                         QStringLiteral("%1")
                             .arg(block.Expected, 2, 16, QLatin1Char('0'))
                             .toUpper()));
        }
    Buffer.undoStack()->endMacro();
}

// Returns whether the write may go on. Yes corrects the buffer first, No writes it as it is, and
// Cancel stops the write. startOperation must ask before it copies the buffer, or the correction
// would miss the request.
bool StudioWindow::confirmWrite() {
    const auto blocks = FindEdidBlocks(Bytes(Buffer));
    const bool wrong =
        std::any_of(blocks.begin(), blocks.end(), [](const EdidBlock& b) { return !b.Ok(); });
    if (!wrong)
        return true;
    const auto answer =
        Ask(this, tr("Wrong EDID checksum"),
            tr("The buffer holds an EDID whose checksum is wrong: a display would refuse it. "
               "Fix the checksum before writing?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Yes)
        fixEdidChecksums();
    return true;
}

// Sets what can be used from the worker's state. It runs after an operation starts and after it
// finishes, and relies on busy() having its new value by then; otherwise the controls would stay
// in the wrong state.
void StudioWindow::updateActions() {
    const bool available = Worker->available();
    const bool busy = Worker->busy();
    for (QAction* a : {ConnectAction, DetectAction, ReadAction, WriteAction, VerifyAction,
                       EraseAction, BlankAction, CompareAction, ReadTwiceAction, ProductionAction})
        a->setEnabled(available && !busy);
    StopAction->setEnabled(available && busy);
    const bool differences = !Buffer.differences().empty();
    NextDifferenceAction->setEnabled(differences);
    PreviousDifferenceAction->setEnabled(differences);
    // The port, chip, pins, clock and wiring are locked while an operation runs. Locking the chip
    // box also keeps the buffer's size from changing before a read comes back.
    for (QWidget* w :
         std::initializer_list<QWidget*>{PortBox, ChipBox, PinsBox, SpeedBox, WiringBox})
        w->setEnabled(!busy);
}

// The empty buffer is handled first, because it has no byte under the cursor to show.
void StudioWindow::updateStatus() {
    if (Buffer.size() == 0) {
        CursorStatus->clear();
    } else if (View->hasSelection()) {
        // The end shown belongs to the selection, hence the minus one: 16 bytes from 0x0010 read
        // as 0x0010 to 0x001F.
        CursorStatus->setText(
            tr("Selected %1–%2, %3 B")
                .arg(AddressText(View->selectionStart()),
                     AddressText(View->selectionStart() + View->selectionCount() - 1))
                .arg(View->selectionCount()));
    } else {
        const std::uint8_t byte = Buffer.at(View->cursor());
        CursorStatus->setText(
            tr("Address %1: %2 (%3)")
                .arg(AddressText(View->cursor()),
                     QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper())
                .arg(byte));
    }
    QString file = CurrentFile.isEmpty() ? tr("No file") : NativePath(CurrentFile);
    if (!Buffer.undoStack()->isClean())
        file += QLatin1Char(' ') + tr("(edited)");
    FileStatus->setText(file);
}

void StudioWindow::log(const QString& line) {
    Log->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                         QLatin1Char(' ') + line);
}

// The text goes into the log before the message box opens, so it is still there to read or save
// after the box is closed.
void StudioWindow::showProblem(const QString& text) {
    log(text);
    Ask(this, tr("Programátor Studio"), text, QMessageBox::Ok);
}

// Returns nullopt on success and the text of the problem otherwise. The file is read into a
// separate LoadedFile first, so one that cannot be loaded leaves the buffer, CurrentFile and the
// recent files as they were.
std::optional<QString> StudioWindow::openFile(const QString& path) {
    const auto c = chip();
    if (!c)
        return tr("No chip is chosen.");
    LoadedFile loaded;
    const QByteArray name = path.toUtf8();
    if (auto problem = LoadBufferFile(name.toStdString(), *c, loaded)) {
        const QString text = tr("Cannot open the file: %1").arg(QString::fromStdString(*problem));
        showProblem(text);
        return text;
    }
    // This constructor of QByteArray copies the bytes, so the buffer does not depend on the local
    // LoadedFile.
    Buffer.load(QByteArray(reinterpret_cast<const char*>(loaded.Bytes.data()),
                           static_cast<qsizetype>(loaded.Bytes.size())));
    CurrentFile = path;
    Settings.setValue(QStringLiteral("folder"), QFileInfo(path).absolutePath());
    addRecent(path);
    log(tr("Opened %1 (%2): %3 B for the %4")
            .arg(NativePath(path), FormatText(loaded.Format))
            .arg(loaded.FileBytes)
            .arg(QString::fromStdString(c->Name)));
    if (loaded.FileBytes < c->Capacity)
        log(tr("The rest of the buffer is FF, as an erased chip reads."));
    // Called for the window title, which carries the file's name; the status bar is refreshed with
    // it.
    retranslate();
    return std::nullopt;
}

// Returns nullopt on success and the text of the problem otherwise. After a failure CurrentFile
// and the clean mark stay as they were, so the buffer still counts as edited.
std::optional<QString> StudioWindow::saveFile(const QString& path, chip::Format format) {
    const QByteArray name = path.toUtf8();
    if (auto problem = SaveBufferFile(name.toStdString(), format, Bytes(Buffer))) {
        const QString text = tr("Cannot save the file: %1").arg(QString::fromStdString(*problem));
        showProblem(text);
        return text;
    }
    CurrentFile = path;
    // Marks this state as saved: "(edited)" disappears, and closeEvent does not ask unless
    // something changes again.
    Buffer.undoStack()->setClean();
    Settings.setValue(QStringLiteral("folder"), QFileInfo(path).absolutePath());
    addRecent(path);
    chip::Format used = chip::FormatFor(name.toStdString(), format);
    // Where neither the name nor the caller settles the format, the log entry treats it as raw
    // bytes.
    if (used == chip::Format::Auto)
        used = chip::Format::Raw;
    log(tr("Saved %1 (%2)").arg(NativePath(path), FormatText(used)));
    retranslate();
    return std::nullopt;
}

std::optional<QString> StudioWindow::saveLog(const QString& path) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failure at any
    // of the three steps leaves an existing log file untouched. The tests run in order, and the
    // first failure skips the rest.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        file.write(Log->toPlainText().toUtf8() + '\n') < 0 || !file.commit()) {
        const QString text =
            tr("Cannot save the log to %1: %2").arg(NativePath(path), file.errorString());
        showProblem(text);
        return text;
    }
    return std::nullopt;
}

// Puts the file at the front of the list and removes its earlier entry, so opening it again moves
// it up instead of listing it twice. The absolute path makes two relative spellings from different
// folders comparable. With eight files listed, a ninth pushes out the oldest.
void StudioWindow::addRecent(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    Recent.removeAll(absolute);
    Recent.prepend(absolute);
    while (Recent.size() > MaxRecent)
        Recent.removeLast();
    Settings.setValue(QStringLiteral("recentFiles"), Recent);
    updateRecent();
}

void StudioWindow::updateRecent() {
    RecentMenu->clear();
    for (int i = 0; i < Recent.size(); ++i) {
        const QString path = Recent[i];
        QAction* a =
            RecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(NativePath(path)));
        // The path is captured by value: an index or a reference into Recent would point to
        // another file once addRecent has reordered the list.
        connect(a, &QAction::triggered, this, [this, path] { openFile(path); });
    }
    RecentMenu->setEnabled(!Recent.isEmpty());
}

// Buffer.fill does the range check and returns false for a range outside the buffer, which is then
// reported. The last address shown is inclusive: 16 bytes from 0x0010 end at 0x001F.
void StudioWindow::fillRange(qsizetype address, qsizetype count, std::uint8_t value) {
    if (!Buffer.fill(address, count, value)) {
        showProblem(tr("The range %1 to %2 is not inside the buffer (%3).")
                        .arg(AddressText(address), AddressText(address + count - 1),
                             SizeText(Buffer.size())));
        return;
    }
    log(tr("Filled %1 to %2 with %3")
            .arg(AddressText(address), AddressText(address + count - 1),
                 QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper()));
}

void StudioWindow::chooseOpen() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a file into the buffer"),
        Settings.value(QStringLiteral("folder")).toString(),
        tr("Chip images (*.bin *.hex *.ihx *.ihex *.srec *.s19 *.s28 *.s37 *.mot);;"
           "Raw bytes (*.bin);;Intel HEX (*.hex *.ihx *.ihex);;"
           "S-records (*.srec *.s19 *.s28 *.s37 *.mot);;All files (*)"));
    if (!path.isEmpty())
        openFile(path);
}

// Starts at the current file where there is one, else in the last folder used. The filter strings
// are kept in variables because the dialog returns the chosen one as text, which is compared with
// them below.
void StudioWindow::chooseSave() {
    const QString raw = tr("Raw bytes (*.bin)");
    const QString hex = tr("Intel HEX (*.hex)");
    const QString srec = tr("S-records (*.srec)");
    QString filter = raw;
    const QString folder =
        CurrentFile.isEmpty() ? Settings.value(QStringLiteral("folder")).toString() : CurrentFile;
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save the buffer"), folder,
        raw + QStringLiteral(";;") + hex + QStringLiteral(";;") + srec, &filter);
    if (path.isEmpty())
        return;
    // The name's own format stands; a name that says none takes the filter's.
    chip::Format format = chip::FormatFor(path.toUtf8().toStdString(), chip::Format::Auto);
    // With the Intel HEX filter, a name whose format FormatFor cannot tell is saved as Intel HEX;
    // a name with a format of its own does not reach this choice.
    if (format == chip::Format::Auto)
        format = filter == hex    ? chip::Format::Hex
                 : filter == srec ? chip::Format::SRecord
                                  : chip::Format::Raw;
    saveFile(path, format);
}

void StudioWindow::chooseSaveLog() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save the log"), Settings.value(QStringLiteral("folder")).toString(),
        tr("Text files (*.txt *.log);;All files (*)"));
    if (!path.isEmpty())
        saveLog(path);
}

// Asks for the range and then the byte, and changes nothing until both are valid. Cancelling
// either dialog ends it without a message.
void StudioWindow::chooseFill() {
    const qsizetype from = View->selectionStart();
    // The range offered is the selection or, without one, everything from the start position to
    // the end of the buffer.
    const qsizetype count = View->hasSelection() ? View->selectionCount() : Buffer.size() - from;
    bool ok = false;
    const QString range = QInputDialog::getText(
        this, tr("Fill"), tr("Range (first–last address):"), QLineEdit::Normal,
        AddressText(from) + QStringLiteral("-") + AddressText(from + count - 1), &ok);
    if (!ok)
        return;
    // The prompt shows an en dash and the proposed text a hyphen, so both are accepted. It works
    // on a copy because replace changes the string, and the message below quotes the range as
    // typed. There must be exactly two parts: "0x10" or "1-2-3" is refused.
    const QStringList parts =
        QString(range).replace(QStringLiteral("–"), QStringLiteral("-")).split(QLatin1Char('-'));
    const auto first = parts.size() == 2 ? ParseAddress(parts[0]) : std::nullopt;
    const auto last = parts.size() == 2 ? ParseAddress(parts[1]) : std::nullopt;
    if (!first || !last || *last < *first) {
        showProblem(tr("“%1” is not a range of addresses such as 0x0000-0x00FF.").arg(range));
        return;
    }
    const QString byteText = QInputDialog::getText(this, tr("Fill"), tr("Byte (hexadecimal):"),
                                                   QLineEdit::Normal, QStringLiteral("FF"), &ok);
    if (!ok)
        return;
    bool valid = false;
    const uint value = byteText.trimmed().toUInt(&valid, 16);
    if (!valid || value > 0xFF) {
        showProblem(tr("“%1” is not a byte in hexadecimal, 00 to FF.").arg(byteText));
        return;
    }
    // Both ends belong to the range, hence the plus one: 0x10-0x1F gives 31 - 16 + 1 = 16 bytes.
    // Whether they lie inside the buffer is left to fillRange.
    fillRange(*first, static_cast<qsizetype>(*last) - *first + 1, static_cast<std::uint8_t>(value));
}

// Proposes the cursor's address and accepts the forms ParseAddress knows. An address equal to the
// buffer's size is refused, as the last byte is at size minus one.
void StudioWindow::chooseGoTo() {
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, tr("Go to address"), tr("Address (0x1A0, 1A0h or decimal):"),
                              QLineEdit::Normal, AddressText(View->cursor()), &ok);
    if (!ok)
        return;
    const auto address = ParseAddress(text);
    if (!address || *address >= Buffer.size()) {
        showProblem(tr("“%1” is not an address of the buffer (0x0000 to %2).")
                        .arg(text, AddressText(Buffer.size() - 1)));
        return;
    }
    View->goTo(*address);
    View->setFocus();
}

// Searches from the cursor in one direction and does not start again at the other end. With none
// left, the cursor stays and a message stands in the status bar for five seconds.
void StudioWindow::nextDifference(bool forward) {
    const auto at =
        forward ? Buffer.nextDifference(View->cursor()) : Buffer.previousDifference(View->cursor());
    if (at)
        View->goTo(*at);
    else
        statusBar()->showMessage(forward ? tr("No difference after this address")
                                         : tr("No difference before this address"),
                                 5000);
}

void StudioWindow::showAbout() {
    QMessageBox::about(this, tr("About Programátor Studio"),
                       tr("<p><b>Programátor Studio</b> %1</p>"
                          "<p>Reads, writes and edits 24xx serial I2C EEPROMs through an adapter "
                          "on a serial port.</p><p>Free software under the GNU GPL, version 3 or "
                          "later.</p>")
                           .arg(QCoreApplication::applicationVersion()));
}

// Stores the choice itself, where an empty string means the system's language, not the language it
// resolves to; a later change of the system's language is thus followed at the next start.
void StudioWindow::setLanguage(const QString& choice) {
    Settings.setValue(QStringLiteral("language"), choice);
    // Written without tr() because after a failed install no Czech translator is in place and the
    // texts are English.
    if (!Languages.install(choice))
        log(QStringLiteral("The Czech translation could not be loaded."));
    SystemLanguageAction->setChecked(choice.isEmpty());
    CzechAction->setChecked(choice == QLatin1String("cs"));
    EnglishAction->setChecked(choice == QLatin1String("en"));
    // Called directly because a failed install may have changed no translator and sent no event.
    retranslate();
}

// Collects what an operation needs beyond the panel's settings: Production opens its dialog and
// Compare asks for a file, and cancelling either starts nothing. The rest go straight to the
// two-argument form.
void StudioWindow::startOperation(Operation what) {
    if (what == Operation::Production) {
        chooseProduction();
        return;
    }
    if (what != Operation::Compare) {
        startOperation(what, {});
        return;
    }
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Compare the chip with a file"),
                                     Settings.value(QStringLiteral("folder")).toString());
    if (!file.isEmpty())
        startOperation(what, file);
}

// The way to compare with a file whose path is already known, without the file dialog.
void StudioWindow::compareWith(const QString& path) {
    startOperation(Operation::Compare, path);
}

// The three texts are kept in members because the two-argument startOperation has no parameters
// for them and reads them from there. The verdict and the counts are reset to the state before the
// first chip.
void StudioWindow::startProduction(const QString& serial, const QString& counterFile,
                                   const QString& logFile) {
    Serial = serial;
    CounterFile = counterFile;
    ProductionLog = logFile;
    Verdict->setText(tr("Put in the next chip"));
    Verdict->setStyleSheet({});
    Counts->setText(tr("Programmed: %1, failed: %2").arg(0).arg(0));
    Verdict->show();
    Counts->show();
    startOperation(Operation::Production, {});
}

// The fields start with the last accepted entries. Their contents are passed on unchecked, and the
// settings are written after OK, so a cancelled dialog changes nothing.
void StudioWindow::chooseProduction() {
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Production"));
    auto* form = new QFormLayout(&dialog);
    auto* serial = new QLineEdit(Settings.value(QStringLiteral("serial")).toString(), &dialog);
    serial->setPlaceholderText(tr("address:length:format, e.g. 0x10:4:be; empty for none"));
    auto* counter =
        new QLineEdit(Settings.value(QStringLiteral("counterFile")).toString(), &dialog);
    counter->setPlaceholderText(tr("the file that holds the next number"));
    auto* logFile =
        new QLineEdit(Settings.value(QStringLiteral("productionLog")).toString(), &dialog);
    logFile->setPlaceholderText(tr("a CSV line for each chip; empty for none"));
    // Wide enough for a path and the hints in either language.
    for (QLineEdit* edit : {serial, counter, logFile})
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 48);
    form->addRow(tr("&Serial number:"), serial);
    form->addRow(tr("&Counter file:"), counter);
    form->addRow(tr("&Log file:"), logFile);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    Settings.setValue(QStringLiteral("serial"), serial->text());
    Settings.setValue(QStringLiteral("counterFile"), counter->text());
    Settings.setValue(QStringLiteral("productionLog"), logFile->text());
    startProduction(serial->text(), counter->text(), logFile->text());
}

// Gathers a request from the panel and the buffer and hands it to the worker. Each early return
// comes before Running and the progress bar change, so a refused start leaves the window idle.
void StudioWindow::startOperation(Operation what, const QString& file) {
    const auto c = chip();
    // The actions are disabled in these cases, but compareWith and startProduction can get here
    // without an action, so the test is repeated.
    if (!Worker->available() || Worker->busy() || !c)
        return;
    if (port().isEmpty()) {
        log(tr("No port is chosen: choose one in the Port box or type its name."));
        PortBox->setFocus();
        return;
    }
    if (what == Operation::Write && !confirmWrite())
        return;
    OperationRequest request;
    request.What = what;
    request.Port = port().toStdString();
    request.Chip = c->Name;
    request.Pins = pins();
    request.SpeedHz = speed();
    request.DirectWiring = directWiring();
    const auto bytes = Bytes(Buffer);
    // The request gets its own copies of the bytes and of their origin, so it holds no reference
    // into the buffer, which stays with the window.
    request.Buffer.assign(bytes.begin(), bytes.end());
    const QByteArray& origin = Buffer.origin();
    request.Origin.assign(origin.cbegin(), origin.cend());
    request.OnlyChanged = OnlyChangedAction->isChecked();
    request.File = file.toUtf8().toStdString();
    // The fill byte is asked for after the other checks, with the last one used as the proposal
    // and FF the first time. Cancelling ends here, before the setting is changed.
    if (what == Operation::Erase) {
        const auto last =
            static_cast<std::uint8_t>(Settings.value(QStringLiteral("eraseFill"), 0xFF).toUInt());
        const auto fill = AskFill(this, last);
        if (!fill)
            return;
        Settings.setValue(QStringLiteral("eraseFill"), *fill);
        request.FillByte = *fill;
    }
    if (what == Operation::Production) {
        request.Serial = Serial.toUtf8().toStdString();
        request.CounterFile = CounterFile.toUtf8().toStdString();
        request.LogFile = ProductionLog.toUtf8().toStdString();
    }
    if (!Worker->start(request))
        return;
    // Set once the worker has accepted the request. The result does not say which operation it
    // belongs to, so operationFinished learns it from here.
    Running = what;
    // The total is not known before the first progress report, so the bar shows busy until then.
    Progress->setRange(0, 0);
    Progress->setTextVisible(true);
    updateActions();
}

// Shows one report from the worker. A verdict comes with some reports only and stays on view until
// the next one; the phase, the bar and the estimate are refreshed for each report that has a size.
void StudioWindow::operationProgress(const OperationProgress& progress) {
    if (!progress.Verdict.empty()) {
        Verdict->setText(QString::fromStdString(progress.Verdict) +
                         (progress.Serial.empty()
                              ? QString()
                              : QStringLiteral("\n") + QString::fromStdString(progress.Serial)));
        Verdict->setStyleSheet(progress.VerdictOk ? QStringLiteral("color: #1a7f37")
                                                  : QStringLiteral("color: #cf222e"));
        Counts->setText(
            tr("Programmed: %1, failed: %2").arg(progress.Programmed).arg(progress.Failed));
    }
    const QString phase = QString::fromStdString(progress.Phase);
    // The clock also restarts at Done 0, because in production the same phase comes again for the
    // next chip and the name alone would not show it. Without that, the rate would include the
    // time spent on the earlier chips.
    if (phase != PhaseName || progress.Done == 0) {
        PhaseName = phase;
        PhaseTimer.start();
    }
    if (progress.Total == 0) {
        // A phase without a size (waiting for the next chip): busy, not the last phase's fill.
        Progress->setRange(0, 0);
        PhaseLabel->setText(phase);
        return;
    }
    Progress->setRange(0, static_cast<int>(progress.Total));
    Progress->setValue(static_cast<int>(progress.Done));
    const double seconds = static_cast<double>(PhaseTimer.elapsed()) / 1000.0;
    QString text = tr("%1: %2 of %3 B").arg(phase).arg(progress.Done).arg(progress.Total);
    // Very short times would give a wild rate, and Done 0 a division by zero, so the estimate
    // waits for both. With 8192 of 32768 B done in 4 s the rate is 2048 B/s, and the remaining
    // 24576 B take 12 s.
    if (seconds > 0.2 && progress.Done > 0) {
        const double rate = static_cast<double>(progress.Done) / seconds;
        const double left = static_cast<double>(progress.Total - progress.Done) / rate;
        text += tr(", %1 B/s, %2 s left")
                    .arg(QString::number(rate, 'f', 0), QString::number(left, 'f', 0));
    }
    PhaseLabel->setText(text);
}

// Returns the window to idle after success and failure alike, then applies the result according to
// the operation held in Running, which is taken and cleared first.
void StudioWindow::operationFinished(const OperationResult& result) {
    const Operation what = Running.value_or(Operation::Read);
    Running.reset();
    Progress->setRange(0, 1);
    Progress->setValue(result.Succeeded ? 1 : 0);
    PhaseLabel->setText(tr("Idle"));
    PhaseName.clear();
    if (!result.Message.empty())
        log(QString::fromStdString(result.Message));
    // The bytes go into the buffer when the operation succeeded and their number equals the
    // buffer's size; anything else leaves the buffer as it was.
    if ((what == Operation::Read || what == Operation::ReadTwice) && result.Succeeded &&
        static_cast<qsizetype>(result.Bytes.size()) == Buffer.size()) {
        Buffer.load(QByteArray(reinterpret_cast<const char*>(result.Bytes.data()),
                               static_cast<qsizetype>(result.Bytes.size())));
        // The buffer now holds the chip's bytes, not the file's. With no current file, Save asks
        // for a name instead of overwriting the file opened earlier.
        CurrentFile.clear();
        retranslate();
    } else if (what == Operation::Write && result.Succeeded) {
        Buffer.markOrigin();
    }
    std::vector<qsizetype> differences(result.Differences.begin(), result.Differences.end());
    // Success is not asked for, since a verify or compare that found differences needs its marks
    // as well. An empty list from one of these four operations clears the marks of an earlier one.
    // This comes after the load above, so ReadTwice marks the buffer as it now stands.
    if (what == Operation::Verify || what == Operation::Compare || what == Operation::ReadTwice ||
        what == Operation::Write)
        Buffer.setDifferences(std::move(differences));
    updateActions();
}

// Puts back the state that saveSettings and the single actions stored. The chip comes before the
// pins, because the list of pin levels depends on it.
void StudioWindow::restoreSettings() {
    restoreGeometry(Settings.value(QStringLiteral("geometry")).toByteArray());
    restoreState(Settings.value(QStringLiteral("windowState")).toByteArray());
    if (!selectChip(Settings.value(QStringLiteral("chip"), QLatin1String(DefaultChip)).toString()))
        selectChip(QLatin1String(DefaultChip));
    // selectChip causes no signal when the chip is already the current one, as the first in the
    // list is after fillChips. This call makes sure that the buffer gets its size and the pin list
    // its entries.
    chipChosen();
    // Looked up by level, not by index. A level this chip does not offer gives -1, which becomes
    // the first entry.
    const int index = PinsBox->findData(Settings.value(QStringLiteral("pins"), 0).toInt());
    PinsBox->setCurrentIndex(std::max(index, 0));
    const int hz = Settings.value(QStringLiteral("speed"), chip::DefaultSpeed).toInt();
    SpeedBox->setEditText(SpeedText(hz));
    WiringBox->setCurrentIndex(Settings.value(QStringLiteral("directWiring"), false).toBool() ? 1
                                                                                              : 0);
    PortBox->setEditText(Settings.value(QStringLiteral("port"), QStringLiteral("sim")).toString());
    Recent = Settings.value(QStringLiteral("recentFiles")).toStringList();
    OnlyChangedAction->setChecked(Settings.value(QStringLiteral("onlyChanged"), false).toBool());
    const QString language = Settings.value(QStringLiteral("language")).toString();
    SystemLanguageAction->setChecked(language.isEmpty());
    CzechAction->setChecked(language == QLatin1String("cs"));
    EnglishAction->setChecked(language == QLatin1String("en"));
    // Installed directly instead of through setLanguage, so the stored choice is not written
    // again; the constructor calls retranslate afterwards.
    Languages.install(language);
    if (Settings.value(QStringLiteral("geometry")).isNull()) {
        // The first start: most of the screen, within 1280 x 800.
        const QRect screen =
            this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
        // Nine tenths of the screen, at most 1200 x 720: a free area of 1280 x 800 gives 1152 x
        // 720, and one of 1920 x 1080 gives 1200 x 720.
        resize(std::min(screen.width() * 9 / 10, 1200), std::min(screen.height() * 9 / 10, 720));
    }
}

// Stores what is read from the window at closing. The language, the folder, the erase byte and the
// production entries are written where they change. Pins and clock are stored as values, so they
// do not depend on the order of the lists.
void StudioWindow::saveSettings() {
    Settings.setValue(QStringLiteral("geometry"), saveGeometry());
    Settings.setValue(QStringLiteral("windowState"), saveState());
    Settings.setValue(QStringLiteral("port"), port());
    Settings.setValue(QStringLiteral("chip"), ChipBox->currentData().toString());
    Settings.setValue(QStringLiteral("pins"), pins());
    Settings.setValue(QStringLiteral("speed"), speed());
    Settings.setValue(QStringLiteral("directWiring"), directWiring());
    Settings.setValue(QStringLiteral("recentFiles"), Recent);
    Settings.setValue(QStringLiteral("onlyChanged"), OnlyChangedAction->isChecked());
    Settings.sync();
}

void StudioWindow::closeEvent(QCloseEvent* event) {
    // Asks when the bytes differ both from their origin and from the last saved state, so saving
    // them to a file or writing them to the chip is enough to close without a question.
    if (Buffer.hasChanges() && !Buffer.undoStack()->isClean()) {
        const auto answer = Ask(this, tr("Programátor Studio"),
                                tr("The buffer has changes that are in no file and no chip. "
                                   "Close all the same?"),
                                QMessageBox::Yes | QMessageBox::No);
        // Every answer but Yes keeps the window open, and the settings are then not written.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    if (Worker->busy())
        Worker->stop();
    saveSettings();
    event->accept();
}

// Accepts exactly one local file, because the buffer holds one image; several files or a web
// address show as not droppable.
void StudioWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile())
        event->acceptProposedAction();
}

// Makes the same test again for what is really dropped, then takes the same path as Open, so
// problems are shown by openFile itself.
void StudioWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile()) {
        event->acceptProposedAction();
        openFile(urls.front().toLocalFile());
    }
}

} // namespace studio
