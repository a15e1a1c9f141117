#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "core/export/export_file.h"
#include "core/json_tree/json_tree.h"

namespace gridlark::app {
struct ExportRequest;
}

namespace gridlark::ui {

class ExportList;
class ExportView;
class MainWindow;
class TreeViewer;

// The export commands of the main window: the save dialog with its encoding list, the export
// list, and one job per export, started from the rows shown (display order) and the visible
// columns. UI thread only.
class ExportCommands : public QObject {
    Q_OBJECT
public:
    explicit ExportCommands(MainWindow* window);
    ~ExportCommands() override;

    // The command of the menu: the save dialog, then the job. A JSON source read as an array of
    // arrays cannot be exported as a data table (the window says so; no dialog, no job).
    void run(ExportFormat format);
    // Starts a job writing the shown rows to `fileName` in the encoding of code page `codePage`
    // (`paused`: waiting for Continue before its first row); returns its view (null when nothing
    // is shown). A workbook holds at most 1,048,576 rows and 16,384 columns, or 65,536 and 256
    // with `oldSheetLimits` (the "Excel 2003" file type; the same workbook format).
    ExportView* start(ExportFormat format, const QString& fileName, int codePage, bool paused = false,
                      bool oldSheetLimits = false);
    // "Export selected node and children to JSON file" / "Export all nodes to JSON file" of a
    // JSON viewer: "There is no data." for a node without values, else the save dialog (JSON
    // files, the encoding list with the window's encoding) and the job.
    void runTreeNode(TreeViewer* viewer, bool all);
    // Starts a job writing `node` of `tree` (in `form`, with the tree's edits as they are now) to
    // `fileName` in the encoding of `codePage`; null when there is no value to write.
    ExportView* startTreeNode(const std::shared_ptr<const JsonTree>& tree, std::uint32_t node, JsonWriteForm form,
                              const QString& fileName, int codePage);
    // Values a tree export of `node` in `form` writes.
    static std::uint64_t treeValues(const JsonTree& tree, std::uint32_t node, JsonWriteForm form);
    ExportList* list() const;
    // Some job has not finished yet.
    bool running() const;
    void showList();
    // The name proposed for an export of the current sources: the first source without its
    // extension, the date and time as " yyyy-mm-dd hh-mm-ss", the extension.
    QString proposedName(const QString& extension) const;

signals:
    // The export list exists and holds views (the window's "Show Export List" icon follows).
    void listAvailable(bool available);

private:
    ExportList* ensureList();
    // The job of a request with its view in the export list (`paused`: waiting for Continue).
    ExportView* launch(app::ExportRequest request, bool paused);

    MainWindow* window_;
    QPointer<ExportList> list_;
    QString lastName_;  // the dialog's last file name (kept for URL sources)
};

// The save dialog of the Excel command: the two workbook file types (the second one is the
// "Excel 2003" one). True with the chosen name and whether that type was chosen.
bool chooseWorkbookFile(QWidget* parent, QString& fileName, bool& oldSheetLimits);

// The save dialog of the export commands: the file types of `filter`, prompting before a file is
// replaced, and the 37 encodings of the encoding table with `codePage`'s row selected. True with
// the chosen name and code page; false when cancelled.
bool chooseExportFile(QWidget* parent, const QString& filter, const QString& suffix, QString& fileName, int& codePage);

}  // namespace gridlark::ui
