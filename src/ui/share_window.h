#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace gridlark {
struct ShareSource;
namespace app {
class ShareServer;
}
}  // namespace gridlark

namespace gridlark::ui {

// The "Share Data" window: a port, Start/Stop, the status, and a link per format
// ("Get JSON: / Get CSV: / Get TEXT: " + http://localhost:PORT/gridlark?d=...), clickable while
// the share runs. It listens on 127.0.0.1 unless "Allow other computers" is ticked. Closing it
// while it runs asks first; closed, it stops the share. UI thread only.
class ShareWindow : public QWidget {
    Q_OBJECT
public:
    // `source` gives what the share serves; it is asked again whenever sourceChanged() is called.
    ShareWindow(std::function<std::shared_ptr<const ShareSource>()> source, QWidget* owner);
    ~ShareWindow() override;

    // The table shown changed (rows, order, columns, types, another table): requests from now on
    // serve the new state.
    void sourceChanged();
    bool running() const;
    // The question before closing a running share (tests answer it; default: a box).
    void setStopQuestion(std::function<bool()> ask) { askStop_ = std::move(ask); }
    QString linkText(int index) const;
    QString status() const;
    QPushButton* startButton() const { return start_; }
    QLineEdit* portEdit() const { return port_; }
    // Starts or stops the share.
    void toggle();
    // Asks (as closing a running share does) whether to stop sharing, and stops it on yes;
    // true when nothing is shared any more.
    bool askToStop();
    // Stops sharing without a question (the program is ending).
    void stopSharing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    std::function<std::shared_ptr<const ShareSource>()> source_;
    std::unique_ptr<app::ShareServer> server_;
    QLineEdit* port_;
    QPushButton* start_;
    QCheckBox* allowRemote_;
    QLabel* status_;
    QLabel* links_[3];
    QMenu* linkMenu_;
    QString activeLink_;
    std::function<bool()> askStop_;
};

}  // namespace gridlark::ui
