#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace gridlark::ui {

// "Setup & Options", tab "Menu": adds Gridlark to the file manager's Open With menu (the user's
// desktop entry for this program file) or removes it. The state is probed from the entry every
// time; errors show in red. UI thread; modal.
class SetupWindow : public QDialog {
    Q_OBJECT
public:
    // `executable`: the program file the entry starts (the running one by default).
    explicit SetupWindow(QWidget* parent = nullptr, QString executable = {});

    bool installed() const { return installed_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* status() const { return status_; }

    void install();
    void uninstall();
    // Reads the state again: the buttons, the status text.
    void probe();

private:
    void showError(const QString& message);

    QString executable_;
    bool installed_ = false;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace gridlark::ui
