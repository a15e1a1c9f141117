#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;

namespace gridlark::ui {

// The modal "Open file with options" dialog. This build shows the chosen sources and lets the
// user confirm ("Load") or cancel; the full set of load options arrives with the options form.
class OpenOptionsDialog : public QDialog {
    Q_OBJECT
public:
    OpenOptionsDialog(QWidget* owner, bool sourceIsUrl);

    void setFiles(const QStringList& files);
    QStringList files() const { return files_; }

private:
    bool sourceIsUrl_;
    QStringList files_;
    QListWidget* list_;
};

}  // namespace gridlark::ui
