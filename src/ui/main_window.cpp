/*
 * Routes data between the main window's parts: a source picked by dialog, drop, recent entry or
 * refresh ends in doOpenSource, which hands it either to the table session, shown by a
 * FileContents, or to a JsonTreeLoad, shown by a TreeViewer. Both report back by signals that set
 * the commands, the status panels and the recent list. dataInfo_ carries the load options from one
 * open to the next, and treeMode_ tells whether the whole-tree view is in use. In "Table and Tree"
 * view the focused grid row also feeds a side pane, whose edits go back into the table's cells.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <array>

#include "app/app_paths.h"
#include "app/date_format.h"
#include "app/json_tree_load.h"
#include "app/row_parser.h"
#include "app/settings_store.h"
#include "app/table_session.h"
#include "core/export/json_writer.h"
#include "core/json_tree/json_document.h"
#include "core/json_tree/json_tree.h"
#include "core/reading/preamble.h"
#include "core/share/share_request.h"
#include "core/table/table.h"
#include "core/types/choices.h"
#include "core/types/number_format.h"
#include "core/util/failure_text.h"
#include "core/util/recent_list.h"
#include "ui/desktop_open.h"
#include "ui/export_commands.h"
#include "ui/export_list.h"
#include "ui/file_contents.h"
#include "ui/grid_view.h"
#include "ui/open_options_dialog.h"
#include "ui/recent_menu.h"
#include "ui/setup_window.h"
#include "ui/share_window.h"
#include "ui/style.h"
#include "ui/table_model.h"
#include "ui/tree_viewer.h"

namespace gridlark::ui {

namespace {

constexpr auto kOpenWhileExporting = "You can not open file while some files are in the process of exporting.";
constexpr auto kCloseWhileExporting = "You can not close DATA while some files are in the process of exporting.";
// Closing the JSON pane means shrinking it to this width, not hiding it. The same value is the
// pane's minimum width, and the pane counts as open only when it is wider, so the tests and the
// minimum have to change together.
constexpr int kCollapsedPaneWidth = 5;
// The position in these two arrays is the panel index that setStatusText takes: 0 for progress and
// results, 1 for the file, 3 for the focused cell, 5 for the encoding.
constexpr std::array<int, kStatusPanelCount> kPanelWidths = {300, 280, 200, 150, 230, 30};
constexpr std::array<const char*, kStatusPanelCount> kPanelStartTexts = {"Status", "File name", "Row/Col",
                                                                         "Size",   "Path",      "Encoding   "};

// The parent owns the action, so callers do not delete it, and the object name lets findChild
// reach it. The action is in no menu yet; that and the connection are left to the caller.
QAction* makeAction(QObject* parent, const char* objectName, const QString& caption) {
    auto* action = new QAction(caption, parent);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

}  // namespace

// The function-local static registers the type on the first call and hands the same number to
// later ones, so sender and receivers can compare against it.
QEvent::Type restyleEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("%1 64-bit v%2 [Ostervale data tools]")
                       .arg(QLatin1String(kProductName), QLatin1String(GRIDLARK_VERSION)));
    resize(1200, 741);
    setAcceptDrops(true);

    // The order matters: buildBody reads acRemoveMarks_, which buildMenus creates, and
    // updateCommands touches actions from the menus. At this point there is neither a table nor a
    // tree widget, so updateCommands starts the data commands disabled.
    buildMenus();
    buildBody();
    buildStatusBar();
    updateCommands();

    // Load options at their start values, some of them from the settings.
    dataInfo_ = DataInfo{};
    dataInfo_.autoFindArrayJSON =
        app::readSetting(app::setting::kJSONFindArray, app::SettingKind::Boolean, false).toBool();
    // The stored number is turned into an enum only when it lies in 0..2; a settings value of 7,
    // for instance, falls back to the tabular view instead of becoming an enum value that no
    // branch knows.
    const int view = app::readSetting(app::setting::kJSONView, app::SettingKind::Integer, 0).toInt();
    dataInfo_.setJSONViewType(view >= 0 && view <= 2 ? static_cast<JSONViewType>(view) : JSONViewType::jvTabular);
    dataInfo_.dateFormat =
        app::readSetting(app::setting::kDateFormat, app::SettingKind::Text, QString()).toString().toStdString();

    app::writeSetting(app::setting::kPath, QCoreApplication::applicationFilePath());
    const std::pair<QAction*, const char*> viewOptions[] = {{acShowFilter_, app::setting::kShowFilter},
                                                            {acFullRowSelect_, app::setting::kFullRowSelect},
                                                            {acRemoveMarks_, app::setting::kRemoveMarks}};
    // setChecked emits toggled but not triggered, so restoring an option does not run
    // toggleViewOption and write it straight back. An option missing from the settings keeps the
    // state buildMenus gave it.
    for (const auto& [action, name] : viewOptions) {
        if (app::hasSetting(name)) {
            action->setChecked(app::readSetting(name, app::SettingKind::Boolean, action->isChecked()).toBool());
        }
    }

    session_ = new app::TableSession(this);
    connectSession();

    recent_ = new RecentMenu(recentSubmenu_, this);
    connect(recent_, &RecentMenu::entryChosen, this, &MainWindow::openRecentEntry);
    recent_->load();
}

// A QObject deleted by hand leaves its parent's child list, so the base destructor does not meet
// exports_ or session_ a second time.
MainWindow::~MainWindow() {
    // Export jobs read the session's cancel flag while they run: they end (their threads joined)
    // before the session goes.
    delete exports_;
    // With null here exportsRunning answers false from now on, should anything ask while the
    // session is ending its runs.
    exports_ = nullptr;
    delete session_;  // its runs end while the window still stands
    session_ = nullptr;
    recent_->saveToSettings();
}

std::atomic<bool>& MainWindow::cancelFlag() { return session_->cancelFlag(); }
std::shared_ptr<Table> MainWindow::table() const { return session_->table(); }
app::RowParser* MainWindow::rowParser() const { return session_->rowParser(); }
// The session knows nothing of the whole-tree read, so both are asked. treeLoad_ is null until the
// first document is opened as a tree.
bool MainWindow::isLoading() const { return session_->isLoading() || (treeLoad_ && treeLoad_->isRunning()); }
bool MainWindow::isFiltering() const { return session_->isFiltering(); }

void MainWindow::connectSession() {
    // Esc stops a load (a download too). The key is taken only while one runs, so that editors
    // and dialogs keep their own Esc.
    stopLoadKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopLoadKey_->setContext(Qt::WindowShortcut);
    stopLoadKey_->setEnabled(false);
    connect(stopLoadKey_, &QShortcut::activated, this, [this] {
        if (session_->isLoading()) session_->requestStopLoad();
    });
    // Qt calls slots in the order they were connected. These two come before the handlers below,
    // so the Esc key is given back before showError can open a message box, which then has its own
    // Esc.
    connect(session_, &app::TableSession::loadFailed, this, [this] { stopLoadKey_->setEnabled(false); });
    connect(session_, &app::TableSession::loadCompleted, this, [this] { stopLoadKey_->setEnabled(false); });
    connect(session_, &app::TableSession::statusText, this, &MainWindow::setStatusText);
    connect(session_, &app::TableSession::readError, this, &MainWindow::showError);
    // The message comes last because a message box blocks until it is closed; the commands and the
    // listeners of loadFinished would otherwise wait for the user.
    connect(session_, &app::TableSession::loadFailed, this, [this](const QString& message) {
        updateCommands();
        emit loadFinished();
        showError(message);
    });
    connect(session_, &app::TableSession::loadCompleted, this, &MainWindow::onLoadCompleted);
    connect(session_, &app::TableSession::loadFinished, this, [this] {
        // "Table and Tree": the first data cell, so that the pane shows the first row at once.
        const bool pane = dataInfo_.jsonViewType == JSONViewType::jvTableAndTree;
        // Clearing activeRow_ first makes gridFocusChanged treat the row as new, even when the
        // load before had the same row number in the pane. Grid column 0 is the order column when
        // the table has one, so the first data cell is column 1 then, else column 0.
        if (pane) activeRow_ = -1;
        contents_->focusFirstCell(pane && session_->table()->hasColumnOrder() ? 1 : 0);
        emit loadFinished();
    });
    connect(session_, &app::TableSession::filterFinished, this, [this] { updateCommands(); });
}

// contents_ is made by the first table load. Until then these four return null and the two filter
// calls below do nothing. Close Data merely hides the widget, so afterwards they still return live
// objects without data.
GridView* MainWindow::grid() const { return contents_ ? contents_->grid() : nullptr; }
FilterPane* MainWindow::filterPane() const { return contents_ ? contents_->filterPane() : nullptr; }
QLineEdit* MainWindow::searchBox() const { return contents_ ? contents_->searchBox() : nullptr; }
TableModel* MainWindow::tableModel() const { return contents_ ? contents_->model() : nullptr; }
void MainWindow::applyFilter() {
    if (contents_) contents_->applyFilter();
}
void MainWindow::clearFilter() {
    if (contents_) contents_->clearFilter();
}

// A message sink, once set, takes the text in place of the box, so the call no longer waits for a
// user.
void MainWindow::showError(const QString& message) {
    if (messageSink_) {
        messageSink_(message);
    } else {
        QMessageBox::critical(this, QLatin1String(kAppTitle), message);
    }
}

// Runs before exports_, session_ and the viewers exist. That works because the lambdas capture the
// window and read its members when an action is triggered, not when it is connected.
void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setFixedHeight(29);

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    acOpen_ = makeAction(this, "acOpen", QStringLiteral("&Open..."));
    acOpen_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(acOpen_, &QAction::triggered, this, &MainWindow::openFiles);
    file->addAction(acOpen_);
    acOpenUrl_ = makeAction(this, "acOpenUrl", QStringLiteral("Open from &URL"));
    connect(acOpenUrl_, &QAction::triggered, this, &MainWindow::openUrl);
    file->addAction(acOpenUrl_);
    recentSubmenu_ = file->addMenu(QStringLiteral("&Recent"));
    recentSubmenu_->setObjectName(QStringLiteral("mnuRecent"));
    file->addSeparator();
    acCloseData_ = makeAction(this, "acCloseData", QStringLiteral("&Close Data"));
    connect(acCloseData_, &QAction::triggered, this, &MainWindow::closeData);
    file->addAction(acCloseData_);
    file->addSeparator();
    acExit_ = makeAction(this, "acExit", QStringLiteral("E&xit"));
    connect(acExit_, &QAction::triggered, this, [this] {
        session_->cancelFlag() = true;
        QCoreApplication::processEvents();
        close();
    });
    file->addAction(acExit_);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    acShowFilter_ = makeAction(this, "acShowFilter", QStringLiteral("Show Filter && &Find Pane"));
    acFullRowSelect_ = makeAction(this, "acFullRowSelect", QStringLiteral("F&ull Row Select"));
    acShowJSONViewer_ = makeAction(this, "acShowJSONViewer", QStringLiteral("Show &JSON Viewer Pane"));
    for (QAction* a : {acShowFilter_, acFullRowSelect_, acShowJSONViewer_}) {
        a->setCheckable(true);
        a->setChecked(true);
        view->addAction(a);
    }
    connect(acShowFilter_, &QAction::triggered, this,
            [this] { toggleViewOption(acShowFilter_, app::setting::kShowFilter); });
    connect(acFullRowSelect_, &QAction::triggered, this,
            [this] { toggleViewOption(acFullRowSelect_, app::setting::kFullRowSelect); });
    connect(acShowJSONViewer_, &QAction::triggered, this, [this](bool checked) {
        // In the tabular view the pane stays closed and the click merely changes the check mark,
        // which doOpenSource reads when a later load uses "Table and Tree".
        if (dataInfo_.jsonViewType != JSONViewType::jvTabular) showJSONViewer(checked);
        if (checked && grid()) {
            activeRow_ = -1;  // the pane shows the focused row again
            gridFocusChanged(grid()->currentIndex());
        }
    });
    view->addSeparator();
    // An action group is exclusive by default: checking one style unchecks the other, and a click
    // on the checked one leaves it checked. That is why styleChanged can decide by looking at
    // acStyleDark_ alone.
    auto* styles = new QActionGroup(this);
    acStyleDark_ = makeAction(this, "acStyleDark", QStringLiteral("Style Dark"));
    acStyleWindows_ = makeAction(this, "acStyleWindows", QStringLiteral("Style Windows"));
    for (QAction* a : {acStyleDark_, acStyleWindows_}) {
        a->setCheckable(true);
        styles->addAction(a);
        view->addAction(a);
        connect(a, &QAction::triggered, this, &MainWindow::styleChanged);
    }
    acStyleDark_->setChecked(true);
    view->addSeparator();
    acRefresh_ = makeAction(this, "acRefresh", QStringLiteral("&Refresh"));
    acRefresh_->setShortcut(QKeySequence(Qt::Key_F5));
    connect(acRefresh_, &QAction::triggered, this, &MainWindow::refresh);
    view->addAction(acRefresh_);

    QMenu* options = bar->addMenu(QStringLiteral("&Options"));
    acRemoveMarks_ = makeAction(this, "acRemoveMarks",
                                QString::fromUtf8("T\u00ecm ki\u1ebfm b\u1ecf d\u1ea5u Ti\u1ebfng &Vi\u1ec7t"));
    acRemoveMarks_->setCheckable(true);
    acRemoveMarks_->setChecked(false);
    connect(acRemoveMarks_, &QAction::triggered, this,
            [this] { toggleViewOption(acRemoveMarks_, app::setting::kRemoveMarks); });
    options->addAction(acRemoveMarks_);
    options->addSeparator();
    acSettings_ = makeAction(this, "acSettings", QStringLiteral("&Settings..."));
    connect(acSettings_, &QAction::triggered, this, [this] {
        SetupWindow setup(this);
        setup.exec();
    });
    options->addAction(acSettings_);

    QMenu* commands = bar->addMenu(QStringLiteral("&Commands"));
    const std::pair<const char*, const char*> exports[] = {{"acExportExcel", "Export to &Excel file"},
                                                           {"acExportCSV", "Export to &CSV file"},
                                                           {"acExportTXT", "Export to &Text (TXT) file"},
                                                           {"acExportJSON", "Export to &JSON file (Data Table)"},
                                                           {"acExportJSONArray2D", "Export to JSON file (Array 2&D)"}};
    for (const auto& [name, caption] : exports) {
        QAction* a = makeAction(this, name, QString::fromLatin1(caption));
        commands->addAction(a);
        exportActions_.push_back(a);
    }
    // Paired by position: exportActions_ was filled just above in the order of the exports array,
    // so index 3 is the JSON data table and 4 the two-dimensional array. Reordering that list
    // without this one would tie captions to the wrong formats.
    const std::pair<QAction*, ExportFormat> formats[] = {{exportActions_[0], ExportFormat::xlsx},
                                                         {exportActions_[1], ExportFormat::csv},
                                                         {exportActions_[2], ExportFormat::txt},
                                                         {exportActions_[3], ExportFormat::json},
                                                         {exportActions_[4], ExportFormat::jsonArray2D}};
    for (const auto& [action, format] : formats) {
        // A structured binding cannot be captured by its plain name before C++20, so the format is
        // copied into a capture of its own. exports_ is looked up at the click, since buildBody
        // creates it after the menus.
        connect(action, &QAction::triggered, this, [this, format = format] { exports_->run(format); });
    }
    commands->addSeparator();
    acShareData_ = makeAction(this, "acShareData", QStringLiteral("Make Host - Share Data"));
    connect(acShareData_, &QAction::triggered, this, &MainWindow::openShareWindow);
    commands->addAction(acShareData_);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    acHelp_ = makeAction(this, "acHelp", QStringLiteral("&Help"));
    connect(acHelp_, &QAction::triggered, this, [this] { openHelp(this); });
    help->addAction(acHelp_);
}

void MainWindow::buildBody() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QWidget(central);
    title->setObjectName(QStringLiteral("pnlTitle"));
    title->setFixedHeight(44);
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(8, 2, 8, 2);
    auto* titleText = new QVBoxLayout();
    titleText->setSpacing(0);
    auto* titleLabel = new QLabel(QStringLiteral("Gridlark"), title);
    titleLabel->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(19);
    titleLabel->setFont(titleFont);
    auto* subtitle = new QLabel(QStringLiteral("Work with high speed csv, json, txt files"), title);
    subtitle->setObjectName(QStringLiteral("lblSubtitle"));
    titleText->addWidget(titleLabel);
    titleText->addWidget(subtitle);
    titleLayout->addLayout(titleText);
    titleLayout->addStretch();
    exportListPicture_ = new QToolButton(title);
    exportListPicture_->setObjectName(QStringLiteral("imgExportList"));
    exportListPicture_->setToolTip(QStringLiteral("Show Export List"));
    exportListPicture_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    exportListPicture_->setIconSize(QSize(32, 32));
    exportListPicture_->setAutoRaise(true);
    exportListPicture_->setVisible(false);  // until an export list exists
    exports_ = new ExportCommands(this);
    connect(exportListPicture_, &QToolButton::clicked, exports_, &ExportCommands::showList);
    connect(exports_, &ExportCommands::listAvailable, exportListPicture_, &QWidget::setVisible);
    titleLayout->addWidget(exportListPicture_);
    layout->addWidget(title);

    splitter_ = new QSplitter(Qt::Horizontal, central);
    splitter_->setChildrenCollapsible(false);
    fileContentsPanel_ = new QWidget(splitter_);
    fileContentsPanel_->setObjectName(QStringLiteral("pnlFileContents"));
    auto* contentsLayout = new QVBoxLayout(fileContentsPanel_);
    emptyLabel_ = new QLabel(QStringLiteral("Drag and Drop file here\n(csv, txt, json)"), fileContentsPanel_);
    emptyLabel_->setObjectName(QStringLiteral("lblDragDrop"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    QFont emptyFont = emptyLabel_->font();
    emptyFont.setBold(true);
    emptyLabel_->setFont(emptyFont);
    emptyLabel_->setStyleSheet(QStringLiteral("color: grey;"));
    contentsLayout->addWidget(emptyLabel_);

    jsonPane_ = new QWidget(splitter_);
    jsonPane_->setObjectName(QStringLiteral("pnlJSONViewer"));
    jsonPane_->setMinimumWidth(kCollapsedPaneWidth);
    auto* paneLayout = new QVBoxLayout(jsonPane_);
    paneLayout->setContentsMargins(2, 2, 2, 2);
    auto* header = new QHBoxLayout();
    auto* paneTitle = new QLabel(QStringLiteral("JSON Viewer"), jsonPane_);
    paneTitle->setObjectName(QStringLiteral("lblJSONViewer"));
    auto* closePane = new QToolButton(jsonPane_);
    closePane->setObjectName(QStringLiteral("btnCloseJSONPane"));
    closePane->setText(QStringLiteral("[X]"));
    closePane->setToolTip(QStringLiteral("Close pane"));
    closePane->setAutoRaise(true);
    connect(closePane, &QToolButton::clicked, this, [this] {
        // setChecked does not emit triggered, so the menu's own handler does not run here and the
        // pane has to be closed by the call that follows.
        acShowJSONViewer_->setChecked(false);
        if (dataInfo_.jsonViewType != JSONViewType::jvTabular) showJSONViewer(false);
    });
    header->addWidget(paneTitle);
    header->addStretch();
    header->addWidget(closePane);
    paneLayout->addLayout(header);
    paneViewer_ = new TreeViewer(jsonPane_);
    paneViewer_->setObjectName(QStringLiteral("paneViewer"));
    paneViewer_->setEditEnabled(true);
    paneViewer_->setMessageSink([this](const QString& message) { showError(message); });
    // toggled reports changes only, so the viewer is first given the current state and then
    // follows the action. createFileContents and createTreeViewer use the same pair of steps for
    // their widgets.
    paneViewer_->setRemoveAccents(acRemoveMarks_->isChecked());
    connect(acRemoveMarks_, &QAction::toggled, paneViewer_, &TreeViewer::setRemoveAccents);
    connect(paneViewer_, &TreeViewer::exportRequested, this, [this](TreeViewer::ExportScope scope) {
        exports_->runTreeNode(paneViewer_, scope == TreeViewer::ExportScope::all);
    });
    paneLayout->addWidget(paneViewer_, 1);
    // The order of these two calls fixes the splitter's indexes: 0 is the file contents, 1 the
    // JSON pane. jsonPaneWidth, showJSONViewer and showEvent rely on it when they read or set
    // sizes by position.
    splitter_->addWidget(fileContentsPanel_);
    splitter_->addWidget(jsonPane_);
    // Stretch 1 against 0 gives the room of a resized window to the contents, while the pane keeps
    // its width.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    // Shares out the starting window width of 1200 as 816 and 384. The first showEvent reads the
    // pane's share as the width to remember and then collapses the pane.
    splitter_->setSizes({1200 - 384, 384});
    layout->addWidget(splitter_, 1);
    setCentralWidget(central);
}

namespace {

// A status panel: its designed width while the bar has room, shrinking with the others when it
// has not (a scaled or narrow window), each line of its text cut with "..." instead of running
// into the next panel. The whole text is its hint.
class StatusPanel : public QLabel {
public:
    StatusPanel(const QString& text, int width, QWidget* parent) : QLabel(text, parent), width_(width) {}
    // Text longer than the designed width raises the wish: a panel designed for 30 whose text
    // needs 90 asks for 90. Shorter text still asks for the designed width, so the panels do not
    // jump as their texts change.
    QSize sizeHint() const override {
        return {std::max(width_, QLabel::sizeHint().width()), QLabel::sizeHint().height()};
    }
    // Six average characters are enough as a minimum, because paintEvent shortens what does not
    // fit. QLabel's own minimum would follow the whole text, and a long path could then keep the
    // window from getting narrower.
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 6, QLabel::minimumSizeHint().height()};
    }

protected:
    // Calls the frame's painting and passes over QLabel's, which would draw the uncut text under
    // the shortened one.
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);  // the panel's frame
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(margin() + 2, margin(), -margin() - 2, -margin());
        QStringList lines = text().split(QLatin1Char('\n'));
        for (QString& line : lines) line = fontMetrics().elidedText(line, Qt::ElideRight, area.width());
        const QString shown = lines.join(QLatin1Char('\n'));
        // Renewed at each paint, so it follows both the text and the width: the hint appears once
        // something is cut and goes away when the panel is wide enough again.
        setToolTip(shown == text() ? QString() : text());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, static_cast<int>(alignment()), shown);
    }

private:
    int width_;
};

}  // namespace

void MainWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    for (int i = 0; i < kStatusPanelCount; ++i) {
        auto* label = new StatusPanel(QString::fromLatin1(kPanelStartTexts[i]), kPanelWidths[i], bar);
        label->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setAlignment(i == 2 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        if (i == 5) {
            // The encoding panel sits at the right edge and grows with its text.
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            bar->addPermanentWidget(label);
        } else {
            // Room is shared in the panels' designed proportions; the path panel takes what is left.
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            bar->addWidget(label, i == 4 ? 1 : 0);
        }
        panels_[i] = label;
    }
}

// An index outside 0..kStatusPanelCount - 1 gives null, which setStatusText takes as nothing to
// do, so a wrong index coming with the session's statusText signal does not reach past the array.
QLabel* MainWindow::statusPanel(int index) const {
    return index >= 0 && index < kStatusPanelCount ? panels_[index] : nullptr;
}

void MainWindow::setStatusText(int index, const QString& text) {
    if (QLabel* label = statusPanel(index)) label->setText(text);
}

QStringList MainWindow::saveStatusTexts() const {
    QStringList texts;
    for (QLabel* label : panels_) texts << label->text();
    return texts;
}

// Stops at the shorter of the two lists; panels without a saved text keep what they show.
void MainWindow::restoreStatusTexts(const QStringList& texts) {
    for (int i = 0; i < kStatusPanelCount && i < texts.size(); ++i) panels_[i]->setText(texts[i]);
}

// Spreads a style to the widgets that exist now; those made later get styleView_ when they are
// created. With changeUI false the application's style is left alone and only the record, the
// widgets and the check marks follow. The comparison needs the old styleView_, so applyStyle comes
// before the assignment. The setChecked calls at the end do not emit triggered, so styleChanged is
// not entered again.
void MainWindow::doUpdateStyleView(StyleView style, bool changeUI) {
    if (changeUI) {
        if (style != styleView_) applyStyle(style);
    }
    styleView_ = style;
    if (contents_) contents_->setStyleView(style);  // the grid's zebra colour follows the style
    if (treeViewer_) treeViewer_->setStyleView(style);
    if (paneViewer_) paneViewer_->setStyleView(style);
    acStyleDark_->setChecked(styleView_ == StyleView::svDark);
    acStyleWindows_->setChecked(styleView_ != StyleView::svDark);
}

void MainWindow::styleChanged() {
    const StyleView chosen = acStyleDark_->isChecked() ? StyleView::svDark : StyleView::svWindows;
    doUpdateStyleView(chosen, true);
    app::writeSetting(app::setting::kStyle, static_cast<int>(chosen));
    QCoreApplication::processEvents();
    // Other top-level windows are told by an event instead of a call, so this window need not know
    // their classes. sendEvent delivers before it returns, which is what allows the event to live
    // on the stack; postEvent would take ownership and need one from the heap.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == this) continue;
        QEvent restyle(restyleEventType());
        QCoreApplication::sendEvent(top, &restyle);
    }
}

// By the time this runs the action already has its new state. The setting is written even when no
// table widget exists, as createFileContents reads the action later. acRemoveMarks_ needs no
// branch here, because the viewers listen to its toggled signal.
void MainWindow::toggleViewOption(QAction* action, const char* settingName) {
    app::writeSetting(settingName, action->isChecked());
    if (action == acShowFilter_ && contents_) contents_->setShowFilter(action->isChecked());
    if (action == acFullRowSelect_ && contents_) {
        contents_->grid()->setShowFullRow(action->isChecked());
        // The same row may now have to show different cells, its whole row instead of the focused
        // cell or the reverse. Without the reset, the test for an unchanged row would return early
        // when full-row selection is switched on.
        activeRow_ = -1;
        gridFocusChanged(contents_->grid()->currentIndex());
    }
}

// Asks isHidden and not isVisible: a widget inside a window that is not on screen is invisible
// without having been hidden, and its commands should stay enabled. Callers therefore have to show
// or hide the widgets before they call. allowExports is false while a load runs, which greys the
// exports but leaves closing, refreshing and sharing to the grid's state.
void MainWindow::updateCommands(bool allowExports) {
    // (Close Data hides the whole file-contents area, not the grid inside it.)
    const bool grid = contents_ && !contents_->isHidden() && !contents_->grid()->isHidden();
    const bool jsonViewer = treeViewer_ && !treeViewer_->isHidden() && treeMode_;
    acCloseData_->setEnabled(grid || jsonViewer);
    acRefresh_->setEnabled(grid || jsonViewer);
    for (QAction* a : exportActions_) a->setEnabled(grid && allowExports);
    acShareData_->setEnabled(grid);
    acShowJSONViewer_->setEnabled(grid);
}

int MainWindow::jsonPaneWidth() const { return splitter_->sizes().value(1); }

// Opens or collapses the pane by moving the splitter, keeping the sum of both parts. In whole-tree
// view a request to show is treated as one to collapse, since the tree fills the contents area
// itself.
void MainWindow::showJSONViewer(bool show) {
    QList<int> sizes = splitter_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    int width = kCollapsedPaneWidth;
    if (show && dataInfo_.jsonViewType != JSONViewType::jvTree) {
        const QScreen* screen = this->screen();
        const int w = screen ? screen->availableGeometry().width() : 1200;
        // The pane opens with at least 5/16 of the screen's width: on a 1920 wide screen 480 + 120
        // = 600, so a remembered 384 becomes 600, while a remembered 700 stays. Without a screen
        // 1200 is assumed, giving 375, and 384 is kept.
        prevWidthRightPanel_ = std::max(prevWidthRightPanel_, w / 4 + w / 16);
        width = prevWidthRightPanel_;
    } else if (sizes.value(1) > kCollapsedPaneWidth) {
        // The width is remembered only from an open pane. Collapsing twice in a row would
        // otherwise store 5 as the width to come back to.
        prevWidthRightPanel_ = sizes.value(1);
    }
    // In a narrow window the pane may want more than there is: with a total of 500 and a width of
    // 600 the contents part would be -100, so it is held at 0 and QSplitter fits both into the
    // real room.
    splitter_->setSizes({std::max(0, total - width), width});
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event again when the window is restored or shown after hiding. Without this
    // guard each of them would collapse a pane the user had opened and emit firstShown again.
    if (shownOnce_) return;
    shownOnce_ = true;
    // Has to be read before the splitter is collapsed below, since the designed width is lost from
    // the splitter afterwards and survives only in prevWidthRightPanel_.
    const int designed = splitter_->sizes().value(1);
    if (designed > kCollapsedPaneWidth) prevWidthRightPanel_ = designed;
    const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
    splitter_->setSizes({total - kCollapsedPaneWidth, kCollapsedPaneWidth});
    dataInfo_.jsonAsTabularForm = dataInfo_.jsonViewType == JSONViewType::jvTabular;
    emit firstShown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Running exports keep the window open unless the export list reports that it will shut down;
    // then the close goes on, and the destructor ends the jobs still running.
    if (exportsRunning() && !(exports_->list() && exports_->list()->willShutdown())) {
        showError(
            QStringLiteral("You cannot close application while some files are in the process of exporting.\n"
                           "If you don't want to export, please cancel all. Right click on the title of export "
                           "list, select \"Cancel all\"."));
        event->ignore();
        return;
    }
    // A running share is asked about here, while the window can still stay: answered no, the
    // program goes on whole (closing the share's window alone would leave no window at all).
    if (shareWindow_ && !shareWindow_->askToStop()) {
        event->ignore();
        return;
    }
    session_->cancelFlag() = true;
    event->accept();
}

// Unlike closeEvent this asks nothing and cannot be refused: a running share is stopped without a
// question and running exports are not looked at.
void MainWindow::endForTermination() {
    if (shareWindow_) shareWindow_->stopSharing();
    session_->cancelFlag() = true;
}

// Any kind of URL is let in here, as the drag may mix several. openDroppedFiles keeps the local
// files, and a drop with none of them is left unaccepted.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (openDroppedFiles(event->mimeData()->urls())) event->acceptProposedAction();
}

// The result says whether the drop was taken, not whether anything was loaded: it is true even
// when the user cancels the options dialog, and false while exports run or when no local file was
// dropped.
bool MainWindow::openDroppedFiles(const QList<QUrl>& urls) {
    if (exportsRunning()) {
        showError(QStringLiteral("You cannot open file while some files are in the process of exporting."));
        return false;
    }
    QStringList files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    if (files.isEmpty()) return false;
    // During a drag the focus lies with the program the files come from, so the window is brought
    // forward before the options dialog opens.
    activateWindow();
    raise();
    openChosenSources(files, false);
    return true;
}

void MainWindow::openFiles() {
    if (exportsRunning()) {
        QMessageBox::critical(this, QLatin1String(kAppTitle), QLatin1String(kOpenWhileExporting));
        return;
    }
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, QString(), QString(), QLatin1String(kOpenFileFilter));
    if (chosen.isEmpty()) return;
    fileName_ = chosen.first();
    openChosenSources(chosen, false);
}

void MainWindow::openUrl() {
    if (exportsRunning()) {
        QMessageBox::critical(this, QLatin1String(kAppTitle), QLatin1String(kOpenWhileExporting));
        return;
    }
    // There is no name yet: the dialog collects it, and showFormOpenOptions returns it through the
    // list it was given.
    openChosenSources({}, true);
}

// The list is taken by value because the dialog may replace it. The encoding choice starts at the
// first entry for each new source, while the other options in dataInfo_ stay as the last accepted
// dialog left them.
void MainWindow::openChosenSources(QStringList files, bool sourceIsUrl) {
    dataInfo_.encodingIndex = 0;
    if (!showFormOpenOptions(sourceIsUrl, dataInfo_, files) || files.isEmpty()) return;
    doOpenSource(files, dataInfo_.appendData, sourceIsUrl, dataInfo_.sourceType);
}

void MainWindow::openRecentEntry(const QString& name) {
    if (exportsRunning()) {
        QMessageBox::critical(this, QLatin1String(kAppTitle), QLatin1String(kOpenWhileExporting));
        return;
    }
    fileName_ = name;
    // A recent entry is a bare string, so whether it opens as a URL or as a file is worked out
    // again from the name.
    openChosenSources({name}, isRecentUrl(name.toStdString()));
}

// newFiles goes in as the proposal and comes out as the dialog's final list. Returns false on
// cancel, with info unchanged except for an empty date format, which has been filled with the
// platform's. After an accept the options are also written to the settings that the next start
// reads.
bool MainWindow::showFormOpenOptions(bool sourceIsUrl, DataInfo& info, QStringList& newFiles) {
    OpenOptionsDialog dialog(this, sourceIsUrl);
    if (info.dateFormat.empty()) info.dateFormat = app::platformShortDateFormat();
    const int decimalIndex = app::readSetting(app::setting::kDecimalIndex, app::SettingKind::Integer, 0).toInt();
    dialog.setOptions(info, decimalIndex, !info.files.empty());
    try {
        if (!newFiles.isEmpty()) dialog.setFileName(newFiles.first());
        dialog.setFiles(newFiles);
    } catch (const std::exception& e) {
        // A name the dialog cannot take is reported, and the dialog still opens so that the user
        // can choose another.
        showError(QString::fromStdString(failureText(e, "open the file")));
    }
    dialog.applySeparatorFallback(contents_ && contents_->grid()->isVisible());
    if (optionsDialogHook_) optionsDialogHook_(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;

    fileName_ = dialog.fileName();
    dialog.storeOptions(info);
    // The dialog's row is used directly as an index into kEncodingTable, without a range check, so
    // its list has to match that table entry for entry.
    encoding_ = kEncodingTable[static_cast<std::size_t>(dialog.encodingRow())].codePage;
    newFiles = dialog.files();
    info.sourceIsURL = sourceIsUrl;
    app::writeSetting(app::setting::kDecimalIndex, dialog.decimalIndex());
    app::writeSetting(app::setting::kJSONFindArray, info.autoFindArrayJSON);
    app::writeSetting(app::setting::kDateFormat, QString::fromStdString(info.dateFormat));
    app::writeSetting(app::setting::kJSONView, static_cast<int>(info.jsonViewType));
    // dataInfo_.files holds what the grid is made of, for refresh to load again: opening a and
    // then appending b leaves {a, b}, whereas opening b fresh leaves {b}.
    if (!info.appendData) info.files.clear();
    for (const QString& f : newFiles) info.files.push_back(f.toStdString());
    return true;
}

// The widget is created once and reused. The connections sit inside the branch so that later loads
// do not double them. The lines after it run for each load, because Close Data or the tree view
// may have hidden the widget and menu options may have been changed since.
void MainWindow::createFileContents() {
    if (!contents_) {
        contents_ = new FileContents(session_, fileContentsPanel_);
        connect(contents_, &FileContents::commandsChanged, this, &MainWindow::updateCommands);
        connect(acRemoveMarks_, &QAction::toggled, contents_, &FileContents::setRemoveAccents);
        connect(contents_->grid(), &GridView::cellFocused, this, &MainWindow::gridFocusChanged);
        fileContentsPanel_->layout()->addWidget(contents_);
    }
    emptyLabel_->hide();
    contents_->show();
    contents_->grid()->show();
    contents_->setShowFilter(acShowFilter_->isChecked());
    contents_->setRemoveAccents(acRemoveMarks_->isChecked());
    contents_->grid()->setShowFullRow(acFullRowSelect_->isChecked());
    contents_->setStyleView(styleView_);
}

// The view type and the source decide the path. The whole-tree view takes local JSON and ignores
// append; the rest becomes a table. An unknown type is settled by looking into the first file,
// which is not done for a URL, so a URL opened in tree view is loaded as a table.
void MainWindow::doOpenSource(const QStringList& files, bool append, bool sourceIsUrl, SourceType type) {
    if (files.isEmpty()) return;
    if (dataInfo_.jsonViewType == JSONViewType::jvTree && !sourceIsUrl) {
        const std::string first = files.first().toStdString();
        if (type == SourceType::stJSON || (type == SourceType::stUnknown && looksLikeJsonFile(first, encoding_))) {
            openTree(files.first());  // only the first file is shown
            return;
        }
    }
    leaveTreeMode();
    // Only a fresh load empties the pane and, further down, the filter boxes; an append leaves
    // both as they are.
    if (!append) {
        paneViewer_->clear();
        activeRow_ = -1;
    }
    if (dataInfo_.jsonViewType == JSONViewType::jvTabular) {
        showJSONViewer(false);
    } else if (!append) {
        // "Table and Tree": the pane beside the grid for a JSON source, when it is not switched off.
        const std::string first = files.first().toStdString();
        const bool json = type == SourceType::stJSON ||
                          (type == SourceType::stUnknown && !sourceIsUrl && looksLikeJsonFile(first, encoding_));
        showJSONViewer(json && acShowJSONViewer_->isChecked());
    }
    fileName_ = files.first();
    createFileContents();
    if (!append) contents_->dropFilterBoxes();
    contents_->setDisplayFormat(static_cast<char>(dataInfo_.decimal), dataInfo_.dateFormat);
    // Must follow createFileContents, because updateCommands looks at whether the grid is hidden.
    // Exports stay disabled until the session reports that the load has completed or failed.
    updateCommands(false);
    std::vector<std::string> names;
    for (const QString& f : files) names.push_back(f.toStdString());
    session_->open(names, append, sourceIsUrl, type, dataInfo_, encoding_);
    // The session is asked after open() instead of assuming a running load: should the load end
    // within that call, a plain true would leave Esc taken with nothing to stop.
    stopLoadKey_->setEnabled(session_->isLoading());
}

void MainWindow::onLoadCompleted(const QString& toolTip, bool cancelled) {
    emit loadCompleted();
    statusBar()->setToolTip(toolTip);
    // refresh fills widthsToRestore_ before it reloads. Clearing it after this one use keeps the
    // next file's columns from getting the widths of the old ones.
    contents_->fitColumns(widthsToRestore_);
    widthsToRestore_.clear();
    updateCommands();
    // A load of several files puts just its first one into the recent list, and a cancelled load
    // puts none.
    if (!session_->loadFiles().empty() && !cancelled) addRecent(QString::fromStdString(session_->loadFiles().front()));
}

void MainWindow::addRecent(const QString& fileName) { recent_->add(fileName); }

void MainWindow::writeLogErrorFile(const QString& actionName, const QString& error) {
    app::logError(actionName, error);
}

// Loads the complete list as a fresh source, because the list already contains the appended files:
// {a, b} is opened again with append off and gives the same rows once, not twice. After Close Data
// the list is empty and nothing happens. The column widths are read first, while the old columns
// still stand.
void MainWindow::refresh() {
    if (dataInfo_.files.empty()) return;
    widthsToRestore_ = contents_ ? contents_->columnWidths() : std::vector<int>();
    QStringList files;
    for (const auto& f : dataInfo_.files) files << QString::fromStdString(f);
    doOpenSource(files, false, dataInfo_.sourceIsURL, dataInfo_.sourceType);
}

// Empties the table side and the tree side, whichever was in use, but leaves the widgets standing.
// Hiding them and resetting treeMode_ is closeData's part. Edits still pending in the JSON pane
// are dropped here, not written back.
void MainWindow::clearData() {
    if (contents_) contents_->dropFilterBoxes();
    paneViewer_->clear();
    activeRow_ = -1;
    session_->close();
    if (treeLoad_) treeLoad_->abandon();
    if (treeViewer_) treeViewer_->clear();
}

// Made with the first tree and kept; the early return also keeps the signals from being connected
// twice. Previews may arrive before the finished tree, and treePreviewShown_ remembers whether one
// did, so that expanding the levels and taking the focus are done once, by whichever comes first.
void MainWindow::createTreeViewer() {
    if (treeViewer_) return;
    treeViewer_ = new TreeViewer(fileContentsPanel_);
    fileContentsPanel_->layout()->addWidget(treeViewer_);
    treeViewer_->setStyleView(styleView_);
    treeViewer_->setEditEnabled(true);
    treeViewer_->setMessageSink([this](const QString& message) { showError(message); });
    connect(treeViewer_, &TreeViewer::exportRequested, this, [this](TreeViewer::ExportScope scope) {
        exports_->runTreeNode(treeViewer_, scope == TreeViewer::ExportScope::all);
    });
    treeViewer_->setRemoveAccents(acRemoveMarks_->isChecked());
    connect(acRemoveMarks_, &QAction::toggled, treeViewer_, &TreeViewer::setRemoveAccents);
    treeViewer_->hide();
    treeLoad_ = new app::JsonTreeLoad(this);
    connect(treeLoad_, &app::JsonTreeLoad::progress, this, [this](quint64 nodes) {
        setStatusText(0, QStringLiteral("Count %1 nodes...")
                             .arg(QString::fromStdString(formatInteger(static_cast<std::int64_t>(nodes)))));
    });
    connect(treeLoad_, &app::JsonTreeLoad::preview, this, [this](std::shared_ptr<const JsonTree> tree) {
        // The first look at a document still being read: two levels, at most ten nodes a level.
        treeViewer_->showTree(std::const_pointer_cast<JsonTree>(tree), treePreviewShown_);
        // Only the first preview expands and takes the focus. Doing it again for later ones would
        // undo what the user has folded or selected meanwhile, and pull the keyboard away from
        // other widgets.
        if (!treePreviewShown_) {
            treeViewer_->view()->expandLevels(2, 10);
            treeViewer_->view()->setFocus();                      // the keyboard moves through the tree at once
            QTimer::singleShot(0, this, &MainWindow::treeShown);  // once this is painted
        }
        treePreviewShown_ = true;
    });
    connect(treeLoad_, &app::JsonTreeLoad::finished, this,
            [this](std::shared_ptr<const JsonTree> tree, std::shared_ptr<JsonTreeRows> rows, const QString& error,
                   qint64 ms, quint64 size, int codePage, bool cancelled) {
                // No tree means the read failed. The signals go out before showError for the same
                // reason as with the table: a message box would hold them back until it is closed.
                if (!tree) {
                    setStatusText(0, QString());
                    updateCommands();
                    emit loadCompleted();
                    emit loadFinished();
                    showError(error);
                    return;
                }
                // The read is over: the index is the viewer's alone from here on (its edits go in).
                treeViewer_->showTree(std::const_pointer_cast<JsonTree>(tree), treePreviewShown_, std::move(rows));
                // Lifts the lock that openTree set for the time of the read.
                treeViewer_->setEditEnabled(true);
                if (!treePreviewShown_ && !cancelled) {
                    treeViewer_->view()->expandLevels(2, 10);
                    treeViewer_->view()->setFocus();
                    QTimer::singleShot(0, this, &MainWindow::treeShown);
                }
                treePreviewShown_ = false;
                const NumberFormat format = numberFormatFor(static_cast<char>(dataInfo_.decimal));
                QString status =
                    QStringLiteral("Completed! Total: %1 nodes. Time: %2")
                        .arg(
                            QString::fromStdString(formatInteger(static_cast<std::int64_t>(tree->nodeCount()), format)),
                            QString::fromStdString(formatDuration(static_cast<double>(ms) / 1000.0, format)));
                // A tree can come together with an error text. Its nodes are then kept on screen
                // and the text is added to the status, in the panel and in the viewer, instead of
                // being raised in a box.
                if (!error.isEmpty()) {
                    status += QStringLiteral(" ") + error;
                    treeViewer_->setStatusText(error);
                }
                setStatusText(0, status);
                const QString fileText = QStringLiteral("File: ") + QFileInfo(fileName_).fileName();
                setStatusText(1, fileText);
                setStatusText(2, QStringLiteral("Size: ") + QString::fromStdString(formatByteSize(size, format)));
                setStatusText(5, QString::fromLatin1(encodingName(codePage)) + QStringLiteral("      "));
                statusBar()->setToolTip(fileText);
                updateCommands();
                if (!cancelled) addRecent(fileName_);
                emit loadCompleted();
                emit loadFinished();
            });
}

// Replaces whatever is loaded by one document in the tree view. The table is closed first, so the
// session and the tree do not hold data side by side. The start comes last, when the viewer, the
// flags and the status texts are ready for the load's signals.
void MainWindow::openTree(const QString& file) {
    // closeData leaves the session's cancel flag raised. It is lowered here because this path does
    // not go through session_->open.
    session_->cancelFlag() = false;
    if (contents_) {
        contents_->dropFilterBoxes();
        contents_->hide();
    }
    session_->close();
    emptyLabel_->hide();
    createTreeViewer();
    // updateCommands counts the tree only when this flag is set and the viewer is not hidden, so
    // both have to be done before it is called below.
    treeMode_ = true;
    treePreviewShown_ = false;
    treeViewer_->clear();
    treeViewer_->setEditEnabled(false);  // an edit of a first look would not reach the finished index
    treeViewer_->setDecimal(static_cast<char>(dataInfo_.decimal));
    treeViewer_->show();
    showJSONViewer(false);
    fileName_ = file;
    for (QLabel* label : panels_) label->clear();
    setStatusText(0, QStringLiteral("Start loading data..."));
    setStatusText(1, QStringLiteral("[1/1] Processing file: ") + QFileInfo(file).fileName());
    updateCommands(false);
    // JSON is read by its byte-order mark, else as UTF-8, as the table views read it: the
    // encoding chosen for text files would turn UTF-8 into other characters.
    treeLoad_->start(file, kNoEncoding);
}

void MainWindow::leaveTreeMode() {
    if (!treeMode_) return;
    treeMode_ = false;
    // A read still running is given up first: its previews and its result would otherwise write
    // into the viewer and the status panels while a table uses them.
    if (treeLoad_) treeLoad_->abandon();
    if (treeViewer_) {
        treeViewer_->clear();
        treeViewer_->hide();
    }
}

ShareWindow* MainWindow::shareWindow() const { return shareWindow_; }

// One share window at a time: while it exists, a further click brings it to the front instead of
// starting a second one.
void MainWindow::openShareWindow() {
    if (shareWindow_) {
        shareWindow_->show();
        shareWindow_->raise();
        shareWindow_->activateWindow();
        return;
    }
    // What a request reads: the shown rows in display order, the visible columns, taken here on
    // the UI thread whenever they change.
    auto source = [this]() -> std::shared_ptr<const ShareSource> {
        // Pending edits of the JSON pane are written into their cells before the snapshot is
        // taken, so that it contains them.
        applyJsonEdits();
        auto s = std::make_shared<ShareSource>();
        // Names and types are taken from the snapshot's own table and not from the session, so
        // that they describe the same data as the rows. Names are built from the column list just
        // filled, which keeps both in the same order; without a grid that list stays empty.
        s->snapshot = session_->snapshot();
        if (GridView* g = grid()) s->columns = g->mapCols(1);
        s->names = jsonMemberNames(*s->snapshot.table, s->columns);
        s->types = columnTypes(*s->snapshot.table);
        s->options.removeAccents = acRemoveMarks_->isChecked();
        s->options.format = {session_->dateFormat(), static_cast<char>(dataInfo_.decimal)};
        return s;
    };
    shareWindow_ = new ShareWindow(source, this);
    // Several signals share this one reaction, as each can change what is served. The share window
    // is the context object of the connections, so Qt removes them with it and a window opened
    // later does not inherit old ones.
    const auto changed = [this] {
        if (shareWindow_) shareWindow_->sourceChanged();
    };
    connect(session_, &app::TableSession::rowsShown, shareWindow_, changed);
    connect(session_, &app::TableSession::sortChanged, shareWindow_, changed);
    connect(session_, &app::TableSession::tableReplaced, shareWindow_, changed);
    connect(session_, &app::TableSession::columnsChanged, shareWindow_, changed);
    connect(session_, &app::TableSession::dataTypesChanged, shareWindow_, changed);
    // An edit in the JSON pane is served at once (the source writes it back into its cell).
    connect(paneViewer_, &TreeViewer::newText, shareWindow_, changed);
    shareWindow_->show();
}

bool MainWindow::exportsRunning() const { return exports_ && exports_->running(); }

// The steps depend on each other: raise the cancel flag, let the status text paint, drop the data,
// hide the widgets, then update the commands, which read the hidden state. The status panels are
// cleared near the end, which also removes the "Data is closing..." text.
void MainWindow::closeData() {
    if (exportsRunning()) {
        QMessageBox::critical(this, QLatin1String(kAppTitle), QLatin1String(kCloseWhileExporting));
        return;
    }
    session_->cancelFlag() = true;
    setStatusText(0, QStringLiteral("Data is closing..."));
    // The status text is painted; user input waits, so that nothing opens while the data closes.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    clearData();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (contents_) contents_->hide();
    if (treeViewer_) treeViewer_->hide();
    treeMode_ = false;
    emptyLabel_->show();
    showJSONViewer(false);
    // With an empty list refresh has nothing to load, so the closed data does not come back.
    dataInfo_.files.clear();
    for (QLabel* label : panels_) label->clear();
    updateCommands();
    acCloseData_->setEnabled(false);
}

// Goes by the real width and not by the menu's check mark, so a pane the user has dragged down to
// its minimum counts as closed too.
bool MainWindow::paneShown() const {
    return dataInfo_.jsonViewType == JSONViewType::jvTableAndTree && jsonPaneWidth() > kCollapsedPaneWidth;
}

// Called when the focused cell changes, and directly by handlers that first set activeRow_ to -1
// to force the pane to be filled again. It translates from the grid to the table: v is the display
// row and r the data row behind it, which differ once rows are sorted or filtered.
void MainWindow::gridFocusChanged(const QModelIndex& index) {
    if (!index.isValid() || !contents_) return;
    const int v = index.row();
    const int column = index.column();
    setStatusText(3, QStringLiteral("%1 : %2").arg(v + 1).arg(column));  // rows count from 1, as "No." does
    const std::shared_ptr<Table> t = session_->table();
    // The order column exists only in the grid, so data columns are shifted by one when it is
    // there: grid column 3 is then table column 2. With the focus on the order column itself the
    // difference is -1, and just the status panel is updated.
    const int o = t->hasColumnOrder() ? 1 : 0;
    if (column - o < 0) return;
    const std::int64_t r = contents_->model()->dataRowAt(v);
    // A negative r stands for no data row, and one at or past storedRows() has no cells to read;
    // both end here, before the table is touched.
    if (r < 0 || r >= t->storedRows()) return;
    std::string scratch;
    if (t->cell(r, static_cast<std::size_t>(column - o), scratch).find('\n') != std::string_view::npos)
        contents_->grid()->showMultiLine(v);
    if (!paneShown()) return;
    // Pending edits belong to the row the pane still shows. They have to be written back before
    // showCells puts another row in its place.
    if (paneViewer_->hasChanged()) applyJsonEdits();

    // Row 0 of a table with a header row holds the names: row r is element r - 1.
    paneViewer_->setRootKeyPath(
        QString::fromStdString(jsonRowKeyPath(session_->keyPath(), t->hasHeaderRow() ? r - 1 : r)));

    // With full-row selection the pane follows the row, else every cell.
    const bool fullRow = contents_->grid()->showFullRow();
    // Moving sideways within a row leaves the pane alone, so its state is not rebuilt at each
    // step. In cell mode this test does not apply, as the next cell may hold other JSON.
    if (fullRow && r == activeRow_) return;
    std::vector<JsonCell> cells;
    // Picks out cells that look like a JSON object or array by their outer brackets, without
    // parsing them: a cell holding {"a":1} between blanks is handed over trimmed, and [abc] passes
    // as well. The text is copied because the next cell() call is given the same scratch buffer.
    // The column passed on is the grid's, with the order column counted.
    const auto take = [&](int gridColumn) {
        std::string text(t->cell(r, static_cast<std::size_t>(gridColumn - o), scratch));
        const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        std::size_t b = 0;
        std::size_t e = text.size();
        while (b < e && isSpace(text[b])) ++b;
        while (e > b && isSpace(text[e - 1])) --e;
        // At least two characters are needed, so that the first and the last are not the same one;
        // this also covers empty and blank cells.
        if (e - b < 2) return;
        const char first = text[b];
        const char last = text[e - 1];
        if ((first == '{' && last == '}') || (first == '[' && last == ']'))
            cells.push_back({gridColumn, text.substr(b, e - b)});
    };
    if (fullRow) {
        // Runs over the model's columns, so columns hidden in the grid are searched too; starting
        // at o leaves out the order column.
        for (int c = o; c < contents_->model()->columnCount(); ++c) take(c);
    } else {
        take(column);
    }
    if (cells.empty()) return;  // a row without JSON leaves the pane as it was
    // Set only once something is shown, so a row without JSON is not remembered as the active one
    // and the pane's row keeps its place.
    activeRow_ = r;
    paneViewer_->setDecimal(static_cast<char>(dataInfo_.decimal));
    paneViewer_->showCells(std::move(cells), r);
}

// Writes the pane's edits back into the table and does nothing when there are none. The target is
// the row the pane was filled from, not the focused one: when gridFocusChanged calls this, the
// focus has already moved on. An edit from row 5 thus still lands in row 5 after a click on row 8.
void MainWindow::applyJsonEdits() {
    if (!paneViewer_->hasChanged() || !contents_) return;
    const std::int64_t row = paneViewer_->cellsRow();
    for (const auto& [column, json] : paneViewer_->takeCellEdits())
        contents_->model()->setRowCell(row, static_cast<int>(column), json);
}

}  // namespace gridlark::ui
