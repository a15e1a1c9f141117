#pragma once

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/types/data_info.h"

namespace gridlark {
class Table;
namespace app {
class JsonTreeLoad;
class RowParser;
class TableSession;
}  // namespace app
}  // namespace gridlark

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QShortcut;
class QToolButton;
class QLineEdit;
class QModelIndex;

namespace gridlark::ui {

class RecentMenu;
class OpenOptionsDialog;
class GridView;
class TableModel;
class FilterPane;
class FileContents;
class ExportCommands;
class ShareWindow;
class TreeViewer;

inline constexpr auto kAppTitle = "Gridlark/TEXT/JSON";  // caption of the program's message boxes
inline constexpr auto kProductName = "Gridlark";
inline constexpr int kStatusPanelCount = 6;

// Event sent to every other top-level window after a style change, so that it restyles itself.
QEvent::Type restyleEventType();

// The single main window: menu, title panel, file-contents area, JSON pane, six-panel status
// bar. It owns the load options and starts every open command. UI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Sets the style value and the check marks; applies the look only when changeUI is true.
    void doUpdateStyleView(StyleView style, bool changeUI);
    StyleView styleView() const { return styleView_; }

    DataInfo& dataInfo() { return dataInfo_; }
    // Code page of the encoding for the next load (0 = no explicit choice).
    int encoding() const { return encoding_; }
    void setEncoding(int codePage) { encoding_ = codePage; }
    std::atomic<bool>& cancelFlag();

    // Runs the open-options dialog for the proposed sources; true when confirmed with "Load".
    // On confirmation `newFiles` holds the chosen sources and `info.files` is replaced by them
    // (or extended in append mode).
    bool showFormOpenOptions(bool sourceIsUrl, DataInfo& info, QStringList& newFiles);
    // Entry point of the loader.
    void doOpenSource(const QStringList& files, bool append, bool sourceIsUrl, SourceType type);
    void addRecent(const QString& fileName);
    RecentMenu* recentMenu() const { return recent_; }

    void writeLogErrorFile(const QString& actionName, const QString& error);
    QStringList saveStatusTexts() const;
    void restoreStatusTexts(const QStringList& texts);
    QLabel* statusPanel(int index) const;
    void setStatusText(int index, const QString& text);

    void updateCommands(bool allowExports = true);
    // The export commands, the export list and their jobs.
    ExportCommands* exports() const { return exports_; }
    // The "Share Data" window (opened by "Make Host - Share Data"; null while there is none).
    ShareWindow* shareWindow() const;
    void openShareWindow();
    // The program is being ended (a termination signal): the share stops without a question and
    // running work is cancelled.
    void endForTermination();
    // An error of a command: a box (or the sink that tests put in its place).
    void showError(const QString& message);
    // Error boxes of the window go through this (tests replace it; by default a modal box).
    void setMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }
    // Called with the options dialog just before it runs (tests answer it from here).
    void setOptionsDialogHook(std::function<void(OpenOptionsDialog&)> hook) { optionsDialogHook_ = std::move(hook); }

    GridView* grid() const;
    FilterPane* filterPane() const;
    QLineEdit* searchBox() const;
    // Runs the filter command: the search text, or else the filter boxes (on a worker).
    void applyFilter();
    // Removes every filter: all boxes and the search text emptied, every row shown.
    void clearFilter();
    bool isFiltering() const;
    TableModel* tableModel() const;
    // The loaded table and everything running on it.
    app::TableSession* session() const { return session_; }
    std::shared_ptr<Table> table() const;
    app::RowParser* rowParser() const;
    bool isLoading() const;
    // Files dropped from a file manager: through the options dialog into a load.
    bool openDroppedFiles(const QList<QUrl>& urls);
    void showJSONViewer(bool show);
    int jsonPaneWidth() const;
    // The JSON viewer (null until a document was shown as a tree).
    TreeViewer* treeViewer() const { return treeViewer_; }
    // A JSON document is shown as a tree in the file-contents area (no grid).
    bool isTreeMode() const { return treeMode_; }
    // The JSON viewer of the pane beside the grid (view type "Table and Tree").
    TreeViewer* paneViewer() const { return paneViewer_; }
    // The source shown (the first file, or the URL).
    QString fileName() const { return fileName_; }
    // Writes the values edited in the JSON pane back into their cells (each edited cell rebuilt
    // from its own nodes), as the next focus change does; exports and the share call it first.
    void applyJsonEdits();

signals:
    // Emitted once, when the window has been shown for the first time.
    void firstShown();
    // A load ended (completed, cancelled or failed).
    // The completion text of a load is in the status bar (rows may still be on their way to the grid).
    void loadCompleted();
    void loadFinished();
    // The first levels of a document opened as a tree are on screen (it may still be read).
    void treeShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildBody();
    void buildStatusBar();
    void openFiles();
    // "Open from URL": the options dialog asks for the address; the load downloads it.
    void openUrl();
    void openChosenSources(QStringList files, bool sourceIsUrl);
    void closeData();
    void clearData();
    void refresh();
    void styleChanged();
    void toggleViewOption(QAction* action, const char* settingName);
    void openRecentEntry(const QString& name);
    bool exportsRunning() const;
    void createFileContents();
    void connectSession();
    void onLoadCompleted(const QString& toolTip, bool cancelled);
    void createTreeViewer();
    // Shows the first file as a tree (view type "Tree" and a JSON source).
    void openTree(const QString& file);
    void leaveTreeMode();
    // The grid's focused cell changed: the position in the status bar, a multi-line row for a
    // cell with line feeds, and the row's JSON cells to the pane.
    void gridFocusChanged(const QModelIndex& index);
    bool paneShown() const;

    StyleView styleView_ = StyleView::svDark;
    DataInfo dataInfo_;
    int encoding_ = 0;
    QString fileName_;
    int prevWidthRightPanel_ = 384;
    bool shownOnce_ = false;

    QAction* acOpen_ = nullptr;
    QAction* acOpenUrl_ = nullptr;
    QAction* acCloseData_ = nullptr;
    QAction* acExit_ = nullptr;
    QAction* acShowFilter_ = nullptr;
    QAction* acFullRowSelect_ = nullptr;
    QAction* acShowJSONViewer_ = nullptr;
    QAction* acStyleDark_ = nullptr;
    QAction* acStyleWindows_ = nullptr;
    QAction* acRefresh_ = nullptr;
    QAction* acRemoveMarks_ = nullptr;
    QAction* acSettings_ = nullptr;
    std::vector<QAction*> exportActions_;
    QAction* acShareData_ = nullptr;
    QAction* acHelp_ = nullptr;
    QMenu* recentSubmenu_ = nullptr;
    RecentMenu* recent_ = nullptr;

    QWidget* fileContentsPanel_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QWidget* jsonPane_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QToolButton* exportListPicture_ = nullptr;
    QLabel* panels_[kStatusPanelCount] = {};

    app::TableSession* session_ = nullptr;
    std::vector<int> widthsToRestore_;
    std::function<void(const QString&)> messageSink_;
    std::function<void(OpenOptionsDialog&)> optionsDialogHook_;

    FileContents* contents_ = nullptr;
    TreeViewer* treeViewer_ = nullptr;
    TreeViewer* paneViewer_ = nullptr;
    QShortcut* stopLoadKey_ = nullptr;
    std::int64_t activeRow_ = -1;  // the table row the pane was fed from
    app::JsonTreeLoad* treeLoad_ = nullptr;
    bool treeMode_ = false;
    bool treePreviewShown_ = false;
    ExportCommands* exports_ = nullptr;
    QPointer<ShareWindow> shareWindow_;
};

}  // namespace gridlark::ui
