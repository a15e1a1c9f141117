#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/util/recent_list.h"

class QMenu;

namespace gridlark::ui {

// Binds a RecentList to the "&Recent" submenu and to the "Recent" setting. The menu shows
// "&Clear", a separator, then the entries newest first; each entry action carries in its data
// the index of its text in the list. UI thread only; the existence checks of load() run on a
// worker and come back queued.
class RecentMenu : public QObject {
    Q_OBJECT
public:
    explicit RecentMenu(QMenu* menu, QObject* parent = nullptr);

    // Reads "Recent" and checks the stored files on a worker; the menu is filled when it is
    // done. Names added before then stay on top.
    void load();
    bool isLoading() const { return loading_; }
    void add(const QString& name);
    // Writes "Recent" (nothing when the menu has no entries).
    void saveToSettings() const;
    void clear();

    const RecentList& list() const { return list_; }

signals:
    void entryChosen(const QString& name);

private:
    void rebuild();

    QPointer<QMenu> menu_;
    RecentList list_;
    bool loading_ = false;
    QStringList pendingAdds_;
    QFutureWatcher<std::shared_ptr<RecentList>>* watcher_ = nullptr;
};

}  // namespace gridlark::ui
