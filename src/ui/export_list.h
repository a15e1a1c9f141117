#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace gridlark::app {
class ExportJob;
}

namespace gridlark::ui {

// The remaining time of a job from its progress: an estimate at most once a second, from the
// rows done since the one before; shown from the second estimate on.
class TimeEstimate {
public:
    // Feeds the rows done of all at `now` (ms); true when a new estimate was made.
    bool feed(std::int64_t done, std::int64_t total, std::int64_t nowMs);
    bool shown() const { return estimates_ >= 2; }
    std::int64_t remainingSeconds() const { return remaining_; }

private:
    std::int64_t lastMs_ = 0;
    std::int64_t lastDone_ = 0;
    std::int64_t remaining_ = 0;
    int estimates_ = 0;
};

// One job in the export list: the file's icon and name, a progress bar, the status line, the
// remaining time and a split button (Pause / Continue / Close / Cancel, with "Show in folder",
// "Delete file" and "Cancel" in its menu). UI thread only; the job may end before the view.
class ExportView : public QFrame {
    Q_OBJECT
public:
    ExportView(const QString& fileName, QWidget* parent);
    ~ExportView() override;

    // Follows the job's reports; the view pauses and stops it through its control record.
    void attach(app::ExportJob* job);
    app::ExportJob* job() const;
    QString fileName() const { return fileName_; }
    QString title() const;
    void setTitle(const QString& title);
    QString status() const;
    void setStatus(const QString& text);
    void setProgress(int percent);
    int progress() const;
    void setMarquee(bool on);
    QString estimateText() const;

    bool completed() const { return completed_; }
    bool isError() const { return isError_; }
    bool finished() const { return finished_; }
    bool paused() const;
    QString errorString() const { return errorString_; }

    void complete(const QString& status);
    void error(const QString& message);
    void pause();
    void resume();
    // Stops a running job (its file keeps what was written) and asks to be closed.
    void cancel();
    // Deletes the written file of a completed job; closes the view when the file is gone.
    bool deleteFile();
    void showInFolder();
    void feedEstimate(std::int64_t done, std::int64_t total);
    QToolButton* button() const { return button_; }
    QMenu* menu() const { return menu_; }

signals:
    void closeRequested(ExportView* view);
    // "Delete file" was chosen: the list asks first, then deletes (deleteFile).
    void deleteRequested(ExportView* view);
    void completedChanged(ExportView* view);
    void errorRaised(ExportView* view);
    void pausedChanged(ExportView* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCommands();
    void buttonClicked();
    void notice(const QString& heading, const QString& body);

    QString fileName_;
    QPointer<app::ExportJob> job_;
    bool completed_ = false;
    bool isError_ = false;
    bool finished_ = false;
    QString errorString_;
    QLabel* icon_;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* status_;
    QLabel* estimate_;
    QToolButton* button_;
    QMenu* menu_;
    QAction* acShowInFolder_;
    QAction* acDelete_;
    QAction* acCancel_;
    TimeEstimate estimator_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The export list: a small tool window over the main window with one view per job and commands
// for all of them (a menu button and the window's context menu): "Pause all" / "Continue all",
// "Cancel all exporting files", "Delete all exported files", "Automatic shutdown when
// finished", "Help Gridlark". The caption counts the jobs. Closing it while jobs run only hides
// it; closed after all finished, it is destroyed. UI thread only.
class ExportList : public QWidget {
    Q_OBJECT
public:
    explicit ExportList(QWidget* owner);
    ~ExportList() override;

    ExportView* addView(const QString& fileName);
    int count() const { return static_cast<int>(views_.size()); }
    ExportView* view(int index) const { return views_[static_cast<std::size_t>(index)]; }
    // Every job has finished, or there is none.
    bool finished() const;
    bool willShutdown() const { return willShutdown_; }
    QAction* pauseAllAction() const { return acPauseAll_; }
    QAction* cancelAllAction() const { return acCancelAll_; }
    QAction* deleteAllAction() const { return acDeleteAll_; }
    QAction* shutdownAction() const { return acShutdown_; }
    QAction* helpAction() const { return acHelp_; }
    // The shutdown request (by default `shutdown -P +1 "The computer will be shut down by
    // Gridlark."`); returns whether it was made. Tests put a fake here.
    void setShutdownCommand(std::function<bool()> command) { shutdownCommand_ = std::move(command); }
    // The question before exported files are deleted, given what ("the file ..."): true deletes.
    // By default a box; tests answer it.
    void setDeleteQuestion(std::function<bool(const QString& what)> ask) { askDelete_ = std::move(ask); }
    void updateCaption();

signals:
    void viewClosed();
    // The automatic shutdown begins: every job is to stop.
    void shuttingDown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void closeView(ExportView* view);
    void viewCompleted();
    void checkShutdown();
    void pauseOrContinueAll();
    void cancelAll();
    void deleteAll();

    std::vector<ExportView*> views_;
    QVBoxLayout* viewsLayout_;
    QAction* acPauseAll_;
    QAction* acCancelAll_;
    QAction* acDeleteAll_;
    std::function<bool(const QString&)> askDelete_;
    bool askDelete(const QString& what);
    QAction* acShutdown_;
    QAction* acHelp_;
    bool willShutdown_ = false;
    std::function<bool()> shutdownCommand_;
};

// The default shutdown request: the system's `shutdown` in a minute, with the program's message.
bool requestSystemShutdown();

}  // namespace gridlark::ui
