/*
 * Fills a submenu from a list of recent names and writes that list back to the settings. The
 * stored text is parsed and its files checked on a worker thread, into a separate list; the
 * finished handler then copies that list in on the UI thread, replays the names added meanwhile
 * and rebuilds the menu. Once loaded, additions and clears change the list directly. Adding a name
 * does not store it: that takes a call to saveToSettings().
 */
#include "ui/recent_menu.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>
#include <QtConcurrent/QtConcurrentRun>

#include "app/settings_store.h"
#include "core/types/extensions.h"

namespace gridlark::ui {

namespace {

QIcon iconForImageIndex(int index) {
    QStyle* style = QApplication::style();
    switch (index) {
        case 1: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
        case 2: return style->standardIcon(QStyle::SP_FileIcon);
        case 3: return style->standardIcon(QStyle::SP_FileDialogContentsView);
        case 4: return style->standardIcon(QStyle::SP_FileDialogListView);
        case 10: return style->standardIcon(QStyle::SP_DriveNetIcon);
        // An index without a case gives a null icon, so the entry shows its text alone.
        default: return {};
    }
}

int imageIndexOf(const std::string& entry) {
    // A URL is looked up with an empty extension, whatever its path ends in; a file such as
    // DATA.CSV is looked up as ".csv".
    if (isRecentUrl(entry)) return recentImageIndex({});
    return recentImageIndex(asciiLower(fileExtension(entry)));
}

}  // namespace

RecentMenu::RecentMenu(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu) { menu_->setEnabled(false); }

void RecentMenu::load() {
    // A second call during a load is dropped, because it would overwrite watcher_ while the first
    // handler still needs it.
    if (loading_) return;
    loading_ = true;
    watcher_ = new QFutureWatcher<std::shared_ptr<RecentList>>(this);
    connect(watcher_, &QFutureWatcher<std::shared_ptr<RecentList>>::finished, this, [this] {
        std::shared_ptr<RecentList> loaded = watcher_->result();
        // Deleted later because this code runs inside the watcher's own signal.
        watcher_->deleteLater();
        watcher_ = nullptr;
        loading_ = false;
        // A null result leaves list_ as it was. Pending names are replayed in the order they came,
        // so after A then B, B is the newest.
        if (loaded) list_ = *loaded;
        const QStringList pending = std::exchange(pendingAdds_, {});
        for (const QString& name : pending) list_.add(name.toStdString());
        if (loaded || !pending.isEmpty()) rebuild();
    });
    // Copied here so that the worker touches neither list_ nor this object.
    const int maxItems = list_.maxItems();
    watcher_->setFuture(QtConcurrent::run([maxItems]() -> std::shared_ptr<RecentList> {
        const QString stored = app::readSetting(app::setting::kRecent, app::SettingKind::Text, QString()).toString();
        auto list = std::make_shared<RecentList>(maxItems);
        const auto exists = [](const std::string& name) { return QFileInfo(QString::fromStdString(name)).isFile(); };
        if (!list->load(stored.toStdString(), exists)) return nullptr;
        return list;
    }));
}

void RecentMenu::add(const QString& name) {
    // The loaded list replaces list_ as a whole, so a name added to it now would be lost.
    if (loading_) {
        pendingAdds_.append(name);
        return;
    }
    if (list_.add(name.toStdString())) rebuild();
}

void RecentMenu::saveToSettings() const {
    const std::string text = list_.storedText();
    if (!text.empty()) app::writeSetting(app::setting::kRecent, QString::fromStdString(text));
}

void RecentMenu::clear() {
    list_.clear();
    // saveToSettings() skips an empty text, so the stored value has to be emptied here; a setting
    // that does not exist is not created.
    if (app::hasSetting(app::setting::kRecent)) app::writeSetting(app::setting::kRecent, QString());
    rebuild();
}

void RecentMenu::rebuild() {
    if (!menu_) return;
    // Actions are released later: rebuild may run inside the triggered() of one of them.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    if (list_.prepared()) {
        QAction* clearAction = menu_->addAction(tr("&Clear"));
        clearAction->setObjectName(QStringLiteral("acRecentClear"));
        connect(clearAction, &QAction::triggered, this, &RecentMenu::clear);
        menu_->addSeparator();
        for (int index : list_.menuEntries()) {
            const std::string& text = list_.texts()[static_cast<std::size_t>(index)];
            QString caption = QString::fromStdString(text);
            // A single ampersand would mark a shortcut key: R&D.csv becomes R&&D.csv and is
            // displayed as R&D.csv.
            caption.replace(QLatin1Char('&'), QLatin1String("&&"));
            QAction* entry = menu_->addAction(iconForImageIndex(imageIndexOf(text)), caption);
            entry->setData(index);
            // The name is read from the list when the entry is chosen, without the doubled
            // ampersands of the caption; the bound check covers a list that has become shorter.
            connect(entry, &QAction::triggered, this, [this, index] {
                if (index < static_cast<int>(list_.texts().size())) {
                    emit entryChosen(QString::fromStdString(list_.texts()[static_cast<std::size_t>(index)]));
                }
            });
        }
    }
    menu_->setEnabled(list_.enabled());
}

}  // namespace gridlark::ui
