/*
 * Builds a one-tab dialog whose two buttons install or remove a desktop entry. Both actions call
 * functions that return an error text, empty on success. Success leads to a fresh probe, which
 * sets the buttons and the status from what is really installed; failure shows the error and
 * leaves the last probed state in place.
 */
#include "ui/setup_window.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/desktop_entry.h"

namespace gridlark::ui {

SetupWindow::SetupWindow(QWidget* parent, QString executable)
    : QDialog(parent),
      executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable)) {
    setObjectName(QStringLiteral("frmSetupOptions"));
    setWindowTitle(QStringLiteral("Setup & Options"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    auto* menu = new QWidget(tabs);
    auto* menuLayout = new QVBoxLayout(menu);
    auto* title = new QLabel(QStringLiteral("Add/Remove Gridlark in the file manager's Open With menu"), menu);
    // A changed copy of the label's own font, so family and size stay as they were.
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    menuLayout->addWidget(title);
    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("Add/Install"), menu);
    add_->setObjectName(QStringLiteral("btnAdd"));
    remove_ = new QPushButton(QStringLiteral("Remove/Uninstall"), menu);
    remove_->setObjectName(QStringLiteral("btnRemove"));
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addStretch();
    menuLayout->addLayout(buttons);
    status_ = new QLabel(menu);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setWordWrap(true);
    // Lets the user select an error message and copy it.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    menuLayout->addWidget(status_);
    menuLayout->addStretch();
    tabs->addTab(menu, QStringLiteral("Menu"));
    layout->addWidget(tabs);
    connect(add_, &QPushButton::clicked, this, &SetupWindow::install);
    connect(remove_, &QPushButton::clicked, this, &SetupWindow::uninstall);
    resize(560, 220);
    // Comes last because it writes to both buttons and to status_, which must exist by then.
    probe();
}

// The buttons are left alone, so the failed action can be tried again. The red stays until the
// next probe() clears the style sheet.
void SetupWindow::showError(const QString& message) {
    status_->setStyleSheet(QStringLiteral("color: red;"));
    status_->setText(message);
}

void SetupWindow::probe() {
    installed_ = app::desktopEntryInstalled(executable_);
    // Exactly one of the two buttons is enabled: Remove when the entry is installed, Add when it
    // is not.
    add_->setEnabled(!installed_);
    remove_->setEnabled(installed_);
    status_->setStyleSheet(QString());
    status_->setText(installed_ ? QStringLiteral("Gridlark is in the file manager's Open With menu.\n"
                                                 "You can right click on any CSV, TXT or JSON file to open it "
                                                 "with Gridlark.")
                                : QString());
}

void SetupWindow::install() {
    // The entry is made for executable_, the same path probe() asks about, so the probe that
    // follows tests what was just written.
    const QString error = app::installDesktopEntry(executable_);
    if (!error.isEmpty()) {
        showError(error);
        return;
    }
    probe();
}

void SetupWindow::uninstall() {
    const QString error = app::removeDesktopEntry();
    if (!error.isEmpty()) {
        showError(error);
        return;
    }
    probe();
    // Set after probe(), which blanks the status when no entry is installed and would wipe this
    // message.
    status_->setText(QStringLiteral("Gridlark has been removed from the file manager's Open With menu."));
}

}  // namespace gridlark::ui
