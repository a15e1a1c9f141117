/*
 * Shows each export as a small frame with progress, remaining time and commands, and keeps these
 * frames in one tool window with commands for all of them. A job's signals drive its frame, while
 * the frame steers the job through the flags of its control object. A frame does not remove
 * itself: it emits closeRequested, and the list drops it, updates the caption and deletes it
 * later. An export ends as completed, failed or cancelled; all three count as finished, and once
 * every frame is finished the list shuts the computer down if that option is checked.
 */
#include "ui/export_list.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/desktop_open.h"

#ifdef GRIDLARK_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "app/app_paths.h"
#include "app/export_job.h"
#include "app/settings_store.h"
#include "core/types/number_format.h"

namespace gridlark::ui {

namespace {
constexpr double kTranslucent = 210.0 / 255.0;
constexpr int kNoticeMs = 5000;
constexpr auto kShutdownMessage = "The computer will be shut down by Gridlark.";
}  // namespace

// Waits for the command to exit. QProcess::execute gives a negative number when the program cannot
// start or crashes, so true means that the shutdown was accepted and scheduled a minute ahead, not
// that it has happened.
bool requestSystemShutdown() {
    return QProcess::execute(QStringLiteral("shutdown"),
                             {QStringLiteral("-P"), QStringLiteral("+1"), QString::fromLatin1(kShutdownMessage)}) == 0;
}

// The first call with rows done only sets the starting point; later ones measure from the call
// before. With 1,000 rows at 500 ms and then 3,000 of 13,000 at 2,500 ms, the step is 2,000 rows
// in 2,000 ms, so the 10,000 rows left give 10 seconds. A call refused by the one-second limit
// leaves the starting point alone, so the next interval covers its rows too.
bool TimeEstimate::feed(std::int64_t done, std::int64_t total, std::int64_t nowMs) {
    if (done <= 0) return false;
    if (estimates_ > 0 && nowMs - lastMs_ <= 1000) return false;  // at most one estimate a second
    if (estimates_ > 0) {
        // No rows since the last estimate would mean a division by zero; the previous remaining
        // time is kept then.
        const std::int64_t step = done - lastDone_;
        // The rows still to write at the pace of the last interval, whatever its length.
        if (step > 0) remaining_ = (total - done) * (nowMs - lastMs_) / step / 1000;
    }
    ++estimates_;
    lastMs_ = nowMs;
    lastDone_ = done;
    return true;
}

// ---------------------------------------------------------------------------------------------

ExportView::ExportView(const QString& fileName, QWidget* parent) : QFrame(parent), fileName_(fileName) {
    setObjectName(QStringLiteral("frmExportViewer"));
    setFrameShape(QFrame::Box);
    // The selector uses the object name set above, so the border is drawn round this frame and not
    // round the labels inside it, which are frames as well.
    setStyleSheet(QStringLiteral("#frmExportViewer { border: 1px solid grey; }"));
    setMinimumSize(305, 99);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 5, 8, 5);
    grid->setVerticalSpacing(3);

    // The type is taken from the extension alone, so the file need not exist yet and is not read.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    const QIcon fallback = style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("imgFile"));
    icon_->setPixmap(icon.pixmap(16, 16));
    icon_->setToolTip(mime.isDefault() ? QString() : mime.comment());
    title_ = new QLabel(QFileInfo(fileName).fileName(), this);
    title_->setObjectName(QStringLiteral("lblTitle"));
    title_->setWordWrap(true);
    title_->setToolTip(fileName);
    // A QLabel has no clicked signal; eventFilter handles the clicks on the title and the status,
    // and the title's underline.
    title_->installEventFilter(this);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProgressBar1"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(12);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("cmdPause"));
    // The button's face and its arrow act separately: the face pauses, continues or closes, the
    // arrow opens the menu.
    button_->setPopupMode(QToolButton::MenuButtonPopup);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setFixedSize(91, 25);
    menu_ = new QMenu(button_);
    menu_->setObjectName(QStringLiteral("PopupMenu1"));
    acShowInFolder_ = menu_->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QStringLiteral("Show in folder"),
                                       this, &ExportView::showInFolder);
    menu_->addSeparator();
    acDelete_ = menu_->addAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Delete file"), this,
                                 [this] { emit deleteRequested(this); });
    menu_->addSeparator();
    acCancel_ = menu_->addAction(QStringLiteral("Cancel"), this, &ExportView::cancel);
    button_->setMenu(menu_);
    button_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button_, &QToolButton::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(button_->mapToGlobal(at)); });
    connect(button_, &QToolButton::clicked, this, &ExportView::buttonClicked);
    status_ = new QLabel(QStringLiteral("Status"), this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setWordWrap(true);
    status_->installEventFilter(this);
    estimate_ = new QLabel(QStringLiteral("Time Estimate"), this);
    estimate_->setObjectName(QStringLiteral("lblEstimate"));
    estimate_->setVisible(false);

    grid->addWidget(icon_, 0, 0, Qt::AlignTop);
    grid->addWidget(title_, 0, 1, 1, 2);
    grid->addWidget(bar_, 1, 0, 1, 2, Qt::AlignVCenter);
    grid->addWidget(button_, 1, 2);
    grid->addWidget(status_, 2, 0, 1, 3);
    grid->addWidget(estimate_, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    // Must come after the actions and the button are created, since it writes to them without a
    // check.
    updateCommands();
}

ExportView::~ExportView() {
    if (job_) {
        // The job reports nothing more and, when paused, does not wait for this view.
        job_->control().setPause(false);
        job_->control().setViewDestroyed(true);
    }
}

void ExportView::attach(app::ExportJob* job) {
    job_ = job;
    connect(job, &app::ExportJob::statusChanged, this, &ExportView::setStatus);
    connect(job, &app::ExportJob::progressChanged, this, &ExportView::setProgress);
    connect(job, &app::ExportJob::marqueeChanged, this, &ExportView::setMarquee);
    connect(job, &app::ExportJob::rowsWritten, this, &ExportView::feedEstimate);
    // The size is appended after complete(), so the notice shown there, and whoever handles
    // completedChanged, still sees the title without it.
    connect(job, &app::ExportJob::completed, this, [this](const QString& text, const QString& size) {
        complete(text);
        setTitle(title() + QStringLiteral(" (") + size + QStringLiteral(")"));
    });
    connect(job, &app::ExportJob::noData, this, &ExportView::error);
    connect(job, &app::ExportJob::failed, this, &ExportView::error);
    // A job can be attached already paused; the button then has to offer Continue from the start.
    updateCommands();
}

app::ExportJob* ExportView::job() const { return job_; }
QString ExportView::title() const { return title_->text(); }
void ExportView::setTitle(const QString& title) { title_->setText(title); }
QString ExportView::status() const { return status_->text(); }
void ExportView::setStatus(const QString& text) { status_->setText(text); }
void ExportView::setProgress(int percent) { bar_->setValue(percent); }
int ExportView::progress() const { return bar_->value(); }
// isVisible() also needs the window around the label to be shown, so the text is empty while the
// list is hidden.
QString ExportView::estimateText() const { return estimate_->isVisible() ? estimate_->text() : QString(); }
bool ExportView::paused() const { return job_ && job_->control().paused(); }

void ExportView::setMarquee(bool on) {
    if (on) {
        // An empty range turns a QProgressBar into a busy indicator without a percentage.
        bar_->setRange(0, 0);
    } else {
        bar_->setRange(0, 100);
    }
}

void ExportView::feedEstimate(std::int64_t done, std::int64_t total) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    // The estimator is fed before finished_ is looked at; a late report from a cancelled or failed
    // job therefore cannot bring the hidden label back.
    if (!estimator_.feed(done, total, now) || finished_) return;
    if (estimator_.shown() && done < total) {
        estimate_->setText(QStringLiteral("Remaining ") +
                           QString::fromStdString(formatDuration(static_cast<double>(estimator_.remainingSeconds()))));
        estimate_->setVisible(true);
    } else {
        estimate_->setVisible(false);
    }
}

// Derives texts, icons and enabled states from the flags and the job's pause state, so it has to
// run after each change of these. The order of the tests matters: a failed view is finished but
// not completed, and without the first test its button would fall through to Pause or Continue.
void ExportView::updateCommands() {
    acShowInFolder_->setEnabled(completed_);
    acDelete_->setEnabled(finished_);
    const auto show = [this](const QString& text, QStyle::StandardPixmap picture) {
        button_->setText(text);
        button_->setIcon(style()->standardIcon(picture));
    };
    if (isError_) {
        show(QStringLiteral("Cancel"), QStyle::SP_DialogCancelButton);
    } else if (completed_) {
        show(QStringLiteral("Close"), QStyle::SP_DialogCloseButton);
    } else if (paused()) {
        show(QStringLiteral("Continue"), QStyle::SP_MediaPlay);
    } else {
        show(QStringLiteral("Pause"), QStyle::SP_MediaPause);
    }
    acCancel_->setText(completed_ ? QStringLiteral("Close") : QStringLiteral("Cancel"));
    acCancel_->setIcon(
        style()->standardIcon(completed_ ? QStyle::SP_DialogCloseButton : QStyle::SP_DialogCancelButton));
}

// Once the export has finished, the button closes the view, whether it reads Close or Cancel.
// Before that it switches between pause and continue, and without a job it does nothing.
void ExportView::buttonClicked() {
    if (finished_ || !job_) {
        if (finished_) emit closeRequested(this);
        return;
    }
    if (paused()) {
        resume();
    } else {
        pause();
    }
}

void ExportView::pause() {
    if (!job_ || finished_) return;
    // The flag is set before updateCommands(), which reads it back through paused() to choose the
    // button's text.
    job_->control().setPause(true);
    bar_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(218, 165, 32); }"));
    emit pausedChanged(this);
    updateCommands();
}

void ExportView::resume() {
    if (!job_) return;
    bar_->setStyleSheet(QString());
    job_->control().setPause(false);
    updateCommands();
}

// Also serves as Close: on a finished view the job is left alone, the written file stays, and just
// the view goes.
void ExportView::cancel() {
    if (!finished_ && job_) {
        // Stop is set before the pause is lifted, so that a job released from waiting can already
        // see it and need not write further rows.
        job_->control().setStop(true);
        job_->control().setPause(false);
        finished_ = true;
    }
    if (finished_ || !job_) emit closeRequested(this);
}

// Success is judged by whether the file is gone, not by the result of remove(), so a file that
// someone else has already deleted closes the view as well.
bool ExportView::deleteFile() {
    if (!completed_) return false;
    QFile::remove(fileName_);
    if (QFileInfo::exists(fileName_)) return false;  // locked or not ours to delete: the view stays
    emit closeRequested(this);
    return true;
}

void ExportView::showInFolder() {
    if (!completed_) return;
#ifdef GRIDLARK_HAVE_DBUS
    // Asks the desktop's file manager over D-Bus to show the file itself. The call blocks the
    // window for at most three seconds; with an error or no answer the folder is opened instead,
    // without the file being picked out.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(fileName_).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
#endif
    openOnDesktop(this, QUrl::fromLocalFile(QFileInfo(fileName_).absolutePath()), QStringLiteral("the folder"));
}

void ExportView::notice(const QString& heading, const QString& body) {
    // With the list hidden there is no title on screen to attach the tip to, so nothing is shown.
    // Heading and body are escaped because the tip is rich text, and a file name may contain & or
    // <.
    if (!isVisible()) return;
    QToolTip::showText(title_->mapToGlobal(QPoint(0, title_->height())),
                       QStringLiteral("<b>%1</b><br>%2").arg(heading.toHtmlEscaped(), body.toHtmlEscaped()), title_,
                       QRect(), kNoticeMs);
}

void ExportView::complete(const QString& status) {
    // Both flags are set before the signal at the end, because the list's handler counts completed
    // views and asks whether all have finished.
    completed_ = true;
    finished_ = true;
    setStatus(status);
    // The bar may still be a busy indicator with an empty range, in which 100 would not be a valid
    // value.
    bar_->setRange(0, 100);
    bar_->setValue(100);
    estimate_->setVisible(false);
    // A link's blue, lighter on a dark background.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    title_->setStyleSheet(dark ? QStringLiteral("color: rgb(110, 170, 230);")
                               : QStringLiteral("color: rgb(31, 78, 120);"));
    title_->setCursor(Qt::PointingHandCursor);
    updateCommands();
    notice(title(), errorString_);
    emit completedChanged(this);
}

void ExportView::error(const QString& message) {
    status_->setStyleSheet(QStringLiteral("color: rgb(233, 113, 50);"));
    bar_->setRange(0, 100);
    // Taken before setStatus() replaces the text, so the bar's tip keeps telling what the job was
    // doing when it failed.
    bar_->setToolTip(status_->text());
    bar_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(200, 40, 40); }"));
    setStatus(QStringLiteral("ERROR: ") + message);
    title_->setCursor(Qt::PointingHandCursor);
    status_->setCursor(Qt::PointingHandCursor);
    errorString_ = message.isEmpty() ? QStringLiteral("Can not read data.") : message;
    isError_ = true;
    finished_ = true;
    estimate_->setVisible(false);
    updateCommands();
    emit errorRaised(this);
    notice(title(), QStringLiteral("ERROR: ") + errorString_);
}

// Watches the title and status labels. Events are observed and then passed on to the base class,
// so the labels still handle them in their usual way.
bool ExportView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == title_ && completed_) showInFolder();
        if (watched == status_ && isError_) QMessageBox::critical(this, title(), errorString_);
    } else if (watched == title_ && completed_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        QFont font = title_->font();
        font.setUnderline(event->type() == QEvent::Enter);
        title_->setFont(font);
    }
    return QFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

ExportList::ExportList(QWidget* owner)
    // A tool window above its owner with a close button only.
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      shutdownCommand_(requestSystemShutdown) {
    setObjectName(QStringLiteral("frmVkExportManager"));
    // Closing must not delete the window by itself: closeEvent() decides between deleting it and
    // merely hiding it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Export list"));
    resize(330, 130);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    const auto command = [this](const char* name, const QString& text, QStyle::StandardPixmap picture) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        // SP_CustomBase stands for "no icon" here; the shutdown command passes it because it shows
        // a check mark.
        if (picture != QStyle::SP_CustomBase) a->setIcon(style()->standardIcon(picture));
        return a;
    };
    acPauseAll_ = command("mnPauseAll", QStringLiteral("Pause all"), QStyle::SP_MediaPause);
    acCancelAll_ = command("mnCancelAll", QStringLiteral("Cancel all exporting files"), QStyle::SP_DialogCancelButton);
    acDeleteAll_ = command("mnDeleteAll", QStringLiteral("Delete all exported files"), QStyle::SP_TrashIcon);
    acShutdown_ = command("mnShutdown", QStringLiteral("Automatic shutdown when finished"), QStyle::SP_CustomBase);
    acShutdown_->setCheckable(true);
    acHelp_ = command("mnHelp", QStringLiteral("Help Gridlark"), QStyle::SP_DialogHelpButton);
    acPauseAll_->setEnabled(false);
    acCancelAll_->setEnabled(false);
    acDeleteAll_->setEnabled(false);
    connect(acPauseAll_, &QAction::triggered, this, &ExportList::pauseOrContinueAll);
    connect(acCancelAll_, &QAction::triggered, this, &ExportList::cancelAll);
    connect(acDeleteAll_, &QAction::triggered, this, &ExportList::deleteAll);
    connect(acShutdown_, &QAction::toggled, this, [this](bool on) {
        willShutdown_ = on;
        updateCaption();
    });
    connect(acHelp_, &QAction::triggered, this, [this] { openHelp(this); });
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnExportList"));
    menu->addActions({acPauseAll_, acCancelAll_, acDeleteAll_});
    menu->addSeparator();
    menu->addAction(acShutdown_);
    menu->addSeparator();
    menu->addAction(acHelp_);
    // The commands for all jobs: a menu button at the top and the window's context menu.
    auto* top = new QHBoxLayout();
    top->addStretch();
    auto* menuButton = new QToolButton(this);
    menuButton->setObjectName(QStringLiteral("cmdListMenu"));
    menuButton->setText(QStringLiteral("All jobs"));
    menuButton->setToolTip(QStringLiteral("Commands for all exports"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setMenu(menu);
    top->addWidget(menuButton);
    layout->addLayout(top);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(mapToGlobal(at)); });

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("List"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    viewsLayout_ = new QVBoxLayout(host);
    viewsLayout_->setContentsMargins(0, 0, 0, 0);
    viewsLayout_->setSpacing(2);
    // The stretch stays the last item and pushes the views to the top; addView() inserts in front
    // of it.
    viewsLayout_->addStretch();
    scroll->setWidget(host);
    layout->addWidget(scroll, 1);
    setWindowOpacity(kTranslucent);
    updateCaption();
}

// The loop can walk views_ directly: deleting a view emits no closeRequested, so closeView() does
// not change the vector meanwhile.
ExportList::~ExportList() {
    // Views go with the list; each tells its job to report nothing more.
    for (ExportView* v : views_) delete v;
    views_.clear();
}

ExportView* ExportList::addView(const QString& fileName) {
    setUpdatesEnabled(false);
    auto* view = new ExportView(fileName, viewsLayout_->parentWidget());
    viewsLayout_->insertWidget(viewsLayout_->count() - 1, view);
    views_.push_back(view);
    connect(view, &ExportView::closeRequested, this, &ExportList::closeView);
    // The question comes first, with the size the file has at that moment; deleteFile() then
    // closes the view through closeRequested if the file is gone.
    connect(view, &ExportView::deleteRequested, this, [this](ExportView* v) {
        const QFileInfo file(v->fileName());
        if (askDelete(QStringLiteral("the file \"%1\" (%2)")
                          .arg(file.fileName(),
                               QString::fromStdString(formatByteSize(static_cast<std::uint64_t>(file.size()))))))
            v->deleteFile();
    });
    connect(view, &ExportView::completedChanged, this, &ExportList::viewCompleted);
    // A failed export has finished too, so it can be the last one the shutdown was waiting for.
    connect(view, &ExportView::errorRaised, this, [this] {
        updateCaption();
        if (finished()) checkShutdown();
    });
    view->show();
    setUpdatesEnabled(true);
    // Grow with the views up to the screen's height.
    const int wanted = std::min(count() * 104 + 40, 104 * 6 + 40);
    // One view asks for 144 pixels, two for 248, and from six views on it stays at 664, where the
    // scroll area takes over. A window already taller is not shrunk.
    if (height() < wanted) resize(width(), wanted);
    updateCaption();
    // Switched on again for each new view, as the end of earlier exports may have switched them
    // off.
    acPauseAll_->setEnabled(true);
    acCancelAll_->setEnabled(true);
    return view;
}

// True for an empty list as well; closeView() and closeEvent() rely on that once the last view is
// gone.
bool ExportList::finished() const {
    for (const ExportView* v : views_) {
        if (!v->finished()) return false;
    }
    return true;
}

void ExportList::updateCaption() {
    int completed = 0;
    for (const ExportView* v : views_) completed += v->completed() ? 1 : 0;
    // Whatever is not completed counts as open, failed exports included: two completed and one
    // failed give "1 File Exporting". An empty list reads "0 File Exporting".
    const int open = count() - completed;
    QString caption;
    if (open != 0 || views_.empty()) {
        caption = QStringLiteral("%1 File%2 Exporting").arg(open).arg(open > 1 ? QStringLiteral("s") : QString());
    } else {
        caption = QStringLiteral("%1 File(s) Exported").arg(count());
    }
    if (willShutdown_ && !finished()) caption += QStringLiteral(" [Shutdown later]");
    setWindowTitle(caption);
}

// The view leaves views_ before the caption and finished() are worked out, so neither counts it
// any more.
void ExportList::closeView(ExportView* view) {
    const auto it = std::find(views_.begin(), views_.end(), view);
    // A view lives on until the event loop deletes it and may ask to be closed again; the second
    // request ends here.
    if (it == views_.end()) return;
    views_.erase(it);
    if (view->job()) view->job()->control().setViewDestroyed(true);
    view->hide();
    viewsLayout_->removeWidget(view);
    emit viewClosed();
    updateCaption();
    if (views_.empty()) hide();
    // The view just closed may have been the last one still running.
    if (finished()) checkShutdown();
    // The view is still running the click that closed it.
    view->deleteLater();
}

void ExportList::viewCompleted() {
    updateCaption();
    acDeleteAll_->setEnabled(true);
    bool allCompleted = true;
    for (const ExportView* v : views_) allCompleted = allCompleted && v->completed();
    // Stricter than finished(): while a failed view remains, "Cancel all" stays enabled, because
    // cancelAll() also clears failed views away.
    if (allCompleted) {
        acCancelAll_->setEnabled(false);
        acPauseAll_->setEnabled(false);
    }
    if (finished()) checkShutdown();
}

// Callers make sure that finished() holds. Pausing is switched off even when no shutdown is
// wanted, as no job is left to pause.
void ExportList::checkShutdown() {
    acPauseAll_->setEnabled(false);
    if (!acShutdown_->isChecked()) return;
    willShutdown_ = true;
    // Emitted before the command runs, so that directly connected receivers have done their work
    // by the time the shutdown is requested.
    emit shuttingDown();
    if (!shutdownCommand_ || !shutdownCommand_()) setWindowTitle(QStringLiteral("Shutdown Error"));
}

void ExportList::pauseOrContinueAll() {
    // The action's text is the record of which way the command goes, so this literal must match
    // the one set at the end. Views already in the wanted state, paused or resumed one by one, are
    // skipped.
    const bool pausing = acPauseAll_->text() == QStringLiteral("Pause all");
    for (ExportView* v : views_) {
        if (v->finished()) continue;
        if (pausing && !v->paused()) v->pause();
        if (!pausing && v->paused()) v->resume();
    }
    acPauseAll_->setText(pausing ? QStringLiteral("Continue all") : QStringLiteral("Pause all"));
    acPauseAll_->setIcon(style()->standardIcon(pausing ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
}

void ExportList::cancelAll() {
    // A copy, because cancel() leads through closeRequested to closeView(), which erases from
    // views_ during the loop. Completed views are left in the list.
    const std::vector<ExportView*> views = views_;
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        if (!(*it)->finished() || (*it)->isError()) (*it)->cancel();
    }
    acCancelAll_->setEnabled(false);
    updateCaption();
}

bool ExportList::askDelete(const QString& what) {
    // A function set in askDelete_ answers in place of the message box, for instance where no
    // dialog may appear.
    if (askDelete_) return askDelete_(what);
    return QMessageBox::question(this, QStringLiteral("Delete"), QStringLiteral("Delete %1?").arg(what)) ==
           QMessageBox::Yes;
}

void ExportList::deleteAll() {
    const auto completed = std::count_if(views_.begin(), views_.end(), [](ExportView* v) { return v->completed(); });
    if (completed == 0 || !askDelete(completed == 1 ? QStringLiteral("the exported file")
                                                    : QStringLiteral("the %1 exported files").arg(completed)))
        return;
    // Copied for the same reason as in cancelAll(): each deleted file removes its view from
    // views_. A file that could not be removed keeps its view.
    const std::vector<ExportView*> views = views_;
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        if ((*it)->completed()) (*it)->deleteFile();
    }
    acDeleteAll_->setEnabled(false);
    updateCaption();
}

// With work left the window just hides, so views and jobs carry on and the list can be shown
// again. Otherwise it is deleted from the event loop, which turns the QPointer held by
// ExportCommands null.
void ExportList::closeEvent(QCloseEvent* event) {
    if (finished()) {
        event->accept();
        deleteLater();  // a new list comes with the next export
    } else {
        event->ignore();
        hide();
    }
}

// The window is opaque under the pointer and goes back to about 82 % opacity when the pointer
// leaves.
void ExportList::enterEvent(QEnterEvent* event) {
    setWindowOpacity(1.0);
    QWidget::enterEvent(event);
}

void ExportList::leaveEvent(QEvent* event) {
    setWindowOpacity(kTranslucent);
    QWidget::leaveEvent(event);
}

}  // namespace gridlark::ui
