/*
 * Lets the user serve the current data on a chosen port and offers one link per format to fetch
 * it. The server's own running state is the only record of whether sharing is on. toggle()
 * switches it from the button and, by way of stopSharing(), from askToStop() and the closing of
 * the window. It ends in refresh(), which derives the button, the locked fields and the links from
 * that state and the port text. The data comes from source_, asked at each start and again by
 * sourceChanged() while the server runs.
 */
#include "ui/share_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include "app/settings_store.h"
#include "app/share_server.h"
#include "ui/desktop_open.h"

namespace gridlark::ui {

namespace {
// name becomes the label's object name, title goes into its caption, and d is the value of the d
// parameter in the URL.
struct LinkKind {
    const char* name;
    const char* title;
    const char* d;
};
// The position here is the index into links_ and the argument of linkText(). The loops and links_
// are fixed at three entries, so a further format must change them too.
constexpr LinkKind kLinks[] = {{"lbJSON", "JSON", "json"}, {"lbCSV", "CSV", "csv"}, {"lbTXT", "TEXT", "txt"}};
}  // namespace

ShareWindow::ShareWindow(std::function<std::shared_ptr<const ShareSource>()> source, QWidget* owner)
    : QWidget(owner, Qt::Window), source_(std::move(source)), server_(std::make_unique<app::ShareServer>()) {
    setObjectName(QStringLiteral("frmVkShareData"));
    setWindowTitle(QStringLiteral("Share Data"));
    // An accepted close deletes the window, and the destructor then stops the server. A plain
    // pointer to the window dangles after that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 0, 0);
    port_ = new QLineEdit(QStringLiteral("8081"), this);
    port_->setObjectName(QStringLiteral("edtPort"));
    // The validator still lets unfinished input stand in the field, such as an empty text or
    // 70000, which has as many digits as 65535. toggle() therefore checks the range again.
    port_->setValidator(new QIntValidator(1, 65535, port_));
    port_->setMaximumWidth(80);
    connect(port_, &QLineEdit::editingFinished, this, &ShareWindow::refresh);
    connect(port_, &QLineEdit::textChanged, this, &ShareWindow::refresh);
    grid->addWidget(port_, 0, 1);
    start_ = new QPushButton(this);
    start_->setObjectName(QStringLiteral("cmdStart"));
    connect(start_, &QPushButton::clicked, this, &ShareWindow::toggle);
    grid->addWidget(start_, 0, 2);
    auto* help = new QToolButton(this);
    help->setObjectName(QStringLiteral("cmdHelp"));
    help->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
    help->setToolTip(QStringLiteral("Share Gridlark for other applications to receive data"));
    connect(help, &QToolButton::clicked, this, [this] { openHelp(this); });
    grid->addWidget(help, 0, 3);
    // Sharing beyond this computer is a choice, off unless made.
    allowRemote_ = new QCheckBox(QStringLiteral("Allow other computers"), this);
    allowRemote_->setObjectName(QStringLiteral("chkAllowRemote"));
    allowRemote_->setToolTip(QStringLiteral("Off: only programs on this computer can fetch the data"));
    allowRemote_->setChecked(
        app::readSetting(app::setting::kShareAllowRemote, app::SettingKind::Boolean, false).toBool());
    // Connected after setChecked(), so restoring the stored choice does not write it back.
    connect(allowRemote_, &QCheckBox::toggled, this,
            [](bool on) { app::writeSetting(app::setting::kShareAllowRemote, on); });
    grid->addWidget(allowRemote_, 1, 0, 1, 4);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblStatus"));
    grid->addWidget(status_, 2, 0, 1, 4);
    linkMenu_ = new QMenu(this);
    linkMenu_->addAction(QStringLiteral("Open URL"), this,
                         [this] { openOnDesktop(this, QUrl(activeLink_), QStringLiteral("the address")); });
    linkMenu_->addAction(QStringLiteral("Copy URL to clipboard"), this,
                         [this] { QApplication::clipboard()->setText(activeLink_); });
    for (int i = 0; i < 3; ++i) {
        links_[i] = new QLabel(this);
        links_[i]->setObjectName(QString::fromLatin1(kLinks[i].name));
        links_[i]->setTextFormat(Qt::RichText);
        connect(links_[i], &QLabel::linkActivated, this, [this](const QString& link) {
            // popup() returns at once, so the link is kept in a member for the menu action that
            // runs later.
            activeLink_ = link;
            linkMenu_->popup(QCursor::pos());
        });
        grid->addWidget(links_[i], 3 + i, 0, 1, 4);
    }
    status_->setText(QStringLiteral("Click \"Start\" to share data."));
    refresh();
    resize(460, 190);
}

ShareWindow::~ShareWindow() { server_->stop(); }

bool ShareWindow::running() const { return server_->running(); }

QString ShareWindow::linkText(int index) const { return links_[index]->text(); }

QString ShareWindow::status() const { return status_->text(); }

void ShareWindow::sourceChanged() {
    // A stopped server needs no update, because toggle() asks source_ afresh before it starts.
    if (server_->running()) server_->setSource(source_());
}

void ShareWindow::toggle() {
    if (server_->running()) {
        server_->stop();
        status_->setStyleSheet(QString());
        status_->setText(QStringLiteral("Click \"Start\" to share data."));
    } else {
        bool ok = false;
        const int port = port_->text().toInt(&ok);
        // Set before start(), so that the first request already finds the data.
        server_->setSource(source_());
        // Port 0 would listen on a port the links do not name.
        const std::string error = !ok || port < 1 || port > 65535
                                      ? std::string("the port must be a number from 1 to 65535")
                                      : server_->start(allowRemote_->isChecked() ? "0.0.0.0" : "127.0.0.1", port);
        if (error.empty()) {
            status_->setStyleSheet(QStringLiteral("color: rgb(0, 160, 0);"));
            status_->setText(QStringLiteral("Server is running..."));
        } else {
            // Also reached when the port was rejected above and start() was never called.
            server_->stop();
            status_->setStyleSheet(QStringLiteral("color: red;"));
            status_->setText(QStringLiteral("Error: ") + QString::fromStdString(error));
        }
    }
    refresh();
}

void ShareWindow::refresh() {
    const bool on = server_->running();
    start_->setText(on ? QStringLiteral("St&op") : QStringLiteral("&Start"));
    start_->setIcon(style()->standardIcon(on ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    // Locked while running: the links are built from this text and must keep naming the port the
    // server was started with.
    port_->setEnabled(!on);
    allowRemote_->setEnabled(!on);
    for (int i = 0; i < 3; ++i) {
        const QString url =
            QStringLiteral("http://localhost:%1/gridlark?d=%2").arg(port_->text(), QString::fromLatin1(kLinks[i].d));
        const QString caption = QStringLiteral("Get %1: ").arg(QString::fromLatin1(kLinks[i].title));
        links_[i]->setText(on ? caption + QStringLiteral("<a href=\"%1\">%1</a>").arg(url) : caption + url);
    }
}

bool ShareWindow::askToStop() {
    if (!server_->running()) return true;
    const bool stop = askStop_
                          ? askStop_()
                          : QMessageBox::question(this, QStringLiteral("Sharing"),
                                                  QStringLiteral("Do you want to stop sharing?")) == QMessageBox::Yes;
    if (stop) stopSharing();
    return stop;
}

void ShareWindow::stopSharing() {
    // The check is essential, since toggle() on a stopped server would start it.
    if (server_->running()) toggle();
}

void ShareWindow::closeEvent(QCloseEvent* event) {
    if (!askToStop()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace gridlark::ui
