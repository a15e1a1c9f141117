/*
 * Takes an export command from the menu or the tree viewer to a started job. The run functions
 * check that there is something to export, propose a file name and ask for the final one; the
 * start functions gather the table or tree into a request; launch() then gives the request to a
 * job and ties it to a view in the export list. The list is made on first use and shared by later
 * exports, and its closing signals are passed on as listAvailable. The last accepted file name is
 * remembered as the proposal for sources that offer none of their own.
 */
#include "ui/export_commands.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

#include "app/export_job.h"
#include "app/table_session.h"
#include "core/export/json_writer.h"
#include "core/table/table.h"
#include "core/types/choices.h"
#include "ui/export_list.h"
#include "ui/grid_view.h"
#include "ui/main_window.h"
#include "ui/tree_viewer.h"

namespace gridlark::ui {

namespace {

constexpr auto kNotSupported = "This data structure is not support this format.";
constexpr auto kNoData = "There is no data.";

// The extension keeps its leading dot, as proposedName() appends it directly to the stem.
struct CommandFiles {
    const char* extension;
    const char* filter;
};

CommandFiles commandFiles(ExportFormat format) {
    switch (format) {
        case ExportFormat::csv: return {".csv", "CSV Files (*.csv);;All Files (*)"};
        case ExportFormat::txt: return {".txt", "Text Files (*.txt);;All Files (*)"};
        case ExportFormat::json:
        case ExportFormat::jsonArray2D: return {".json", "JSON Files (*.json);;All Files (*)"};
        // chooseWorkbookFile() recognises the old format by the words "Excel 2003" at the start of
        // the chosen filter, so the two texts must change together.
        case ExportFormat::xlsx: return {".xlsx", "Excel 2007 (*.xlsx);;Excel 2003 (*.xls);;All Files (*)"};
    }
    return {"", ""};
}

}  // namespace

namespace {

// A save dialog of the export commands, prompting before a file is replaced; our own (not the
// platform's), so that the encoding list can sit in it.
void setUpSaveDialog(QFileDialog& dialog, const char* name, const QString& suffix, const QString& fileName) {
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The suffix is set without its dot: ".csv" becomes "csv". It is added when the typed name has
    // no extension.
    dialog.setDefaultSuffix(suffix.mid(1));
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
}

}  // namespace

// File name and code page go in as proposals and come out as the choice; both stay unchanged when
// the dialog is cancelled.
bool chooseExportFile(QWidget* parent, const QString& filter, const QString& suffix, QString& fileName, int& codePage) {
    QFileDialog dialog(parent, QString(), fileName, filter);
    setUpSaveDialog(dialog, "dlgExport", suffix, fileName);
    auto* encodings = new QComboBox(&dialog);
    encodings->setObjectName(QStringLiteral("cboEncoding"));
    // The code page travels as the item's data, so reading the choice back does not depend on the
    // order of the rows.
    for (const EncodingRow& row : kEncodingTable) encodings->addItem(QString::fromLatin1(row.name), row.codePage);
    // A code page missing from the table has a negative index, and the first row is selected
    // instead.
    encodings->setCurrentIndex(std::max(0, encodingTableIndex(codePage)));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        // The row count is the index of the first free row, which puts the encoding list below
        // everything the dialog already shows.
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(QStringLiteral("Encoding:"), &dialog), row, 0);
        grid->addWidget(encodings, row, 1);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().front();
    codePage = encodings->currentData().toInt();
    return true;
}

bool chooseWorkbookFile(QWidget* parent, QString& fileName, bool& oldSheetLimits) {
    const CommandFiles files = commandFiles(ExportFormat::xlsx);
    QFileDialog dialog(parent, QString(), fileName, QString::fromLatin1(files.filter));
    setUpSaveDialog(dialog, "dlgExportExcel", QString::fromLatin1(files.extension), fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().front();
    // The chosen filter decides, not the extension: a name ending in .xls typed under the Excel
    // 2007 filter leaves the old limits off.
    oldSheetLimits = dialog.selectedNameFilter().startsWith(QStringLiteral("Excel 2003"));
    return true;
}

ExportCommands::ExportCommands(MainWindow* window) : QObject(window), window_(window) {}

ExportCommands::~ExportCommands() {
    // Deleted while this object is still whole, because the list's destroyed signal calls back
    // into the handler connected in ensureList().
    if (list_) delete list_.data();
}

QString ExportCommands::proposedName(const QString& extension) const {
    const auto& files = window_->session()->loadFiles();
    if (files.empty()) return lastName_;
    const QFileInfo source(QString::fromStdString(files.front()));
    // Only the last extension is cut, so /data/sales.2.csv proposes /data/sales.2, the time and
    // the new extension in the same folder. The time is written with hyphens because Windows
    // allows no colon in a file name. With several files loaded, the first one gives the name.
    const QString stem = source.path() + QLatin1Char('/') + source.completeBaseName();
    return stem + QDateTime::currentDateTime().toString(QStringLiteral(" yyyy-MM-dd HH-mm-ss")) + extension;
}

void ExportCommands::run(ExportFormat format) {
    const std::shared_ptr<Table> table = window_->table();
    // Only the json format is turned away for such a table; jsonArray2D goes on to the dialog.
    if (format == ExportFormat::json && table->sourceIsJSON() && table->isArray2D()) {
        window_->showError(QString::fromLatin1(kNotSupported));
        return;
    }
    const CommandFiles files = commandFiles(format);
    QString fileName = window_->dataInfo().sourceIsURL ? lastName_ : proposedName(QString::fromLatin1(files.extension));
    if (format == ExportFormat::xlsx) {
        bool oldSheetLimits = false;
        if (!chooseWorkbookFile(window_, fileName, oldSheetLimits)) return;
        // Remembered only after the dialog was accepted, so a cancelled export leaves the earlier
        // name in place.
        lastName_ = fileName;
        const QStringList status = window_->saveStatusTexts();
        start(format, fileName, 65001, false, oldSheetLimits);
        window_->restoreStatusTexts(status);
        return;
    }
    // The table's encoding, unless there is none (then UTF-8).
    int codePage = table->encoding();
    // An unlisted code page is replaced before the dialog opens; otherwise the dialog would
    // preselect its first row rather than UTF-8.
    if (codePage == 0 || encodingTableIndex(codePage) < 0) codePage = 65001;
    if (!chooseExportFile(window_, QString::fromLatin1(files.filter), QString::fromLatin1(files.extension), fileName,
                          codePage)) {
        return;
    }
    lastName_ = fileName;
    const QStringList status = window_->saveStatusTexts();
    start(format, fileName, codePage);
    window_->restoreStatusTexts(status);
}

ExportList* ExportCommands::ensureList() {
    // The signals are connected only when a list is made, so repeated exports do not connect them
    // twice.
    if (!list_) {
        list_ = new ExportList(window_);
        connect(list_, &ExportList::viewClosed, this, [this] { emit listAvailable(list_ && list_->count() > 0); });
        // Each job from launch() holds the address of this flag, so shutting the list down asks
        // all of them to stop, not just one.
        connect(list_, &ExportList::shuttingDown, this, [this] { window_->cancelFlag() = true; });
        connect(list_, &QObject::destroyed, this, [this] { emit listAvailable(false); });
        // Near the right edge of the grid area.
        const QPoint corner = window_->mapToGlobal(QPoint(window_->width() - list_->width() - 40, 90));
        list_->move(corner);
    }
    return list_;
}

void ExportCommands::showList() {
    if (!list_) return;
    list_->show();
    list_->raise();
}

ExportList* ExportCommands::list() const { return list_; }

bool ExportCommands::running() const { return list_ && !list_->finished(); }

// Counts the values an export would write, where 0 means there is nothing to export. For
// rootChildren the given node is ignored and the siblings from node 0 on are summed: counts of 3,
// 1 and 4 give 8. In the other forms a node past the end counts as 0 instead of being looked up.
std::uint64_t ExportCommands::treeValues(const JsonTree& tree, std::uint32_t node, JsonWriteForm form) {
    if (tree.empty()) return 0;
    if (form != JsonWriteForm::rootChildren) return node < tree.nodeCount() ? tree.valueCount(node) : 0;
    std::uint64_t values = 0;
    for (std::uint32_t r = 0; r != JsonTree::kNone; r = tree.nextSibling(r)) values += tree.valueCount(r);
    return values;
}

void ExportCommands::runTreeNode(TreeViewer* viewer, bool all) {
    JsonWriteForm form = JsonWriteForm::standard;
    const std::uint32_t node =
        viewer->exportNode(all ? TreeViewer::ExportScope::all : TreeViewer::ExportScope::focused, form);
    const std::shared_ptr<const JsonTree> tree = viewer->tree();
    // Only a tree still being read without an error is refused here; one whose reading ended in an
    // error goes on, and what it holds can be exported.
    if (tree && !tree->complete() && tree->error().empty()) {
        window_->showError(QStringLiteral("The document is still being read."));
        return;
    }
    if (!tree || node == JsonTree::kNone || treeValues(*tree, node, form) == 0) {
        window_->showError(QString::fromLatin1(kNoData));
        return;
    }
    // The shown source's name without its extension, the time, ".json".
    QString fileName = lastName_;
    const QString source = window_->fileName();
    // A web address or an unnamed source gives no usable folder, so the last accepted name stays
    // the proposal.
    if (!source.isEmpty() && !window_->dataInfo().sourceIsURL) {
        const QFileInfo info(source);
        fileName = info.path() + QLatin1Char('/') + info.completeBaseName() +
                   QDateTime::currentDateTime().toString(QStringLiteral(" yyyy-MM-dd HH-mm-ss")) +
                   QStringLiteral(".json");
    }
    int codePage = window_->encoding();
    if (codePage == 0 || encodingTableIndex(codePage) < 0) codePage = 65001;
    if (!chooseExportFile(window_, QStringLiteral("JSON Files (*.json);;All Files (*)"), QStringLiteral(".json"),
                          fileName, codePage)) {
        return;
    }
    lastName_ = fileName;
    const QStringList status = window_->saveStatusTexts();
    startTreeNode(tree, node, form, fileName, codePage);
    window_->restoreStatusTexts(status);
}

ExportView* ExportCommands::startTreeNode(const std::shared_ptr<const JsonTree>& tree, std::uint32_t node,
                                          JsonWriteForm form, const QString& fileName, int codePage) {
    if (!tree) return nullptr;
    app::ExportRequest request;
    request.format = ExportFormat::json;
    request.fileName = fileName.toStdString();
    request.codePage = codePage;
    request.tree = tree;
    request.node = node;
    request.form = form;
    // The tree itself is shared with the job, while its edits are handed over as a snapshot taken
    // at this moment.
    request.edits = tree->editsSnapshot();
    request.values = treeValues(*tree, node, form);
    request.decimal = static_cast<char>(window_->dataInfo().decimal);
    // Leaves before launch(), so that an empty export neither opens the list nor adds a view to
    // it.
    if (request.values == 0) return nullptr;
    return launch(std::move(request), false);
}

ExportView* ExportCommands::start(ExportFormat format, const QString& fileName, int codePage, bool paused,
                                  bool oldSheetLimits) {
    GridView* grid = window_->grid();
    if (!grid) return nullptr;
    window_->applyJsonEdits();  // what the pane changed is part of the table
    app::ExportRequest request;
    request.format = format;
    request.fileName = fileName.toStdString();
    request.codePage = codePage;
    // Must follow applyJsonEdits(), or the file would lack the changes still waiting in the pane.
    request.snapshot = window_->session()->snapshot();
    request.columns = grid->mapCols(1);
    // The names come from the snapshot's table and the same column list as the data, so both
    // describe one state.
    if (format == ExportFormat::json) request.names = jsonMemberNames(*request.snapshot.table, request.columns);
    if (oldSheetLimits) {
        // A sheet of the old .xls format holds at most 65536 rows and 256 columns.
        request.maxRows = 65536;
        request.maxColumns = 256;
    }
    request.decimal = static_cast<char>(window_->dataInfo().decimal);
    return launch(std::move(request), paused);
}

ExportView* ExportCommands::launch(app::ExportRequest request, bool paused) {
    // Name and format are copied out first because the request is moved into the job below.
    const QString fileName = QString::fromStdString(request.fileName);
    const ExportFormat format = request.format;
    ExportList* list = ensureList();
    ExportView* view = list->addView(fileName);
    emit listAvailable(true);
    list->show();
    auto* job = new app::ExportJob(std::move(request), &window_->cancelFlag(), this);
    // The view is attached and the signals are connected before the job starts, so nothing it
    // reports early is missed.
    view->attach(job);
    view->setStatus(QString::fromLatin1(app::exportTexts(format).firstStatus));
    connect(job, &app::ExportJob::errorLogged, window_, &MainWindow::writeLogErrorFile);
    // Deletion waits for the event loop, so other receivers of finished can still use the job. One
    // that never finishes goes with its parent, this object.
    connect(job, &app::ExportJob::finished, job, &QObject::deleteLater);
    // Pausing comes after attach(), which gives the view its job, and before start(), so the job
    // is held from the beginning.
    if (paused) view->pause();
    job->start();
    return view;
}

}  // namespace gridlark::ui
