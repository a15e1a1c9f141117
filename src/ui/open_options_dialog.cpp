#include "ui/open_options_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace gridlark::ui {

OpenOptionsDialog::OpenOptionsDialog(QWidget* owner, bool sourceIsUrl)
    : QDialog(owner), sourceIsUrl_(sourceIsUrl), list_(new QListWidget(this)) {
    setObjectName(QStringLiteral("frmOpenOptions"));
    setWindowTitle(QStringLiteral("Open file with options"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(sourceIsUrl_ ? QStringLiteral("Url:") : QStringLiteral("File:"), this));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* load = buttons->addButton(QStringLiteral("Load"), QDialogButtonBox::AcceptRole);
    load->setObjectName(QStringLiteral("btnLoad"));
    load->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(807, 376);
}

void OpenOptionsDialog::setFiles(const QStringList& files) {
    files_ = files;
    list_->clear();
    list_->addItems(files);
}

}  // namespace gridlark::ui
