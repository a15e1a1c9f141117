/*
 * Gives the whole application one of two looks, both on Qt's Fusion style, and reads which look is
 * stored. Applying a look sets three things on the application in turn: the style, the palette and
 * a tooltip style sheet. Both branches set the palette and the sheet, so a switch in either
 * direction leaves nothing of the former look behind.
 */
#include "ui/style.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "app/settings_store.h"

namespace gridlark::ui {

namespace {

QPalette darkSlatePalette() {
    const QColor window(0x2f, 0x34, 0x38);
    const QColor base(0x25, 0x29, 0x2d);
    const QColor alternate(0x2c, 0x31, 0x35);
    const QColor text(0xe4, 0xe6, 0xe8);
    const QColor disabled(0x80, 0x86, 0x8b);
    const QColor highlight(0x3d, 0x6a, 0x8f);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, window.lighter(130));
    p.setColor(QPalette::Midlight, window.lighter(115));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x7f, 0xb2, 0xe0));
    // setColor() without a group writes all colour groups, so the disabled greys come after the
    // general colours; set earlier, they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

}  // namespace

void applyStyle(StyleView style) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without an application object, or with one that is no QApplication, the call does nothing.
    if (!app) return;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(fusion);
    if (style == StyleView::svDark) {
        app->setPalette(darkSlatePalette());
        app->setStyleSheet(
            QStringLiteral("QToolTip { color: #e4e6e8; background-color: #2f3438; border: 1px solid #5a6066; }"));
    } else {
        // Comes after setStyle(), because the light palette is taken from the style now in force.
        app->setPalette(app->style()->standardPalette());
        app->setStyleSheet(QString());
    }
}

StyleView storedStyle() {
    const int value = app::readSetting(app::setting::kStyle, app::SettingKind::Integer, 1).toInt();
    return value == 1 ? StyleView::svDark : StyleView::svWindows;
}

}  // namespace gridlark::ui
