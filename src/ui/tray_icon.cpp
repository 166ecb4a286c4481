#include "ui/tray_icon.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>

namespace orva::ui {

using orva::app::TrayMenu;
using orva::app::TrayMenuItem;

namespace {

QString escapeMnemonic(QString label)
{
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Windows trays read .ico files best; elsewhere a PNG of the same picture is the usual format.
QString preferredIconFile(const QString &path)
{
#ifndef Q_OS_WIN
    const QFileInfo info(path);
    const QString png = info.dir().filePath(info.completeBaseName() + QStringLiteral(".png"));
    if (QFileInfo::exists(png))
        return png;
#endif
    return path;
}

}  // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent), _tray(new QSystemTrayIcon(this))
{
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The right button opens the context menu by itself; the left one is made to do the same.
        if (reason == QSystemTrayIcon::Trigger && _menu)
            _menu->popup(QCursor::pos());
    });
}

TrayIcon::~TrayIcon()
{
    delete _menu;
}

bool TrayIcon::isSystemTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<QString> TrayIcon::setIcon(const QString &path)
{
    const QString file = preferredIconFile(path);
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull())
        return QStringLiteral("Cannot read the tray icon %1: %2").arg(file, reader.errorString());
    QIcon icon(file);
    _iconPath = file;
    _tray->setIcon(icon);
    _tray->show();
    return std::nullopt;
}

void TrayIcon::setToolTip(const QString &text)
{
    _tray->setToolTip(text);
}

void TrayIcon::setMenu(TrayMenu menu)
{
    _pending = std::move(menu);
    _scheduleApply();
}

void TrayIcon::remove()
{
    _tray->hide();
}

void TrayIcon::_scheduleApply()
{
    if (_applyScheduled)
        return;
    _applyScheduled = true;
    QMetaObject::invokeMethod(this, &TrayIcon::_applyPending, Qt::QueuedConnection);
}

void TrayIcon::_applyPending()
{
    _applyScheduled = false;
    if (!_pending)
        return;
    if (_menu && _menu->isVisible()) {
        connect(_menu, &QMenu::aboutToHide, this, &TrayIcon::_scheduleApply, Qt::SingleShotConnection);
        return;
    }
    auto *menu = new QMenu;
    fillMenu(menu, *_pending);
    _pending.reset();
    _tray->setContextMenu(menu);
    if (_menu)
        _menu->deleteLater();
    _menu = menu;
    Q_EMIT menuApplied();
}

void TrayIcon::fillMenu(QMenu *menu, const TrayMenu &model)
{
    for (const TrayMenuItem &item : model) {
        switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            menu->addSeparator();
            break;
        case TrayMenuItem::Kind::text: {
            QAction *action = menu->addAction(escapeMnemonic(item.label));
            action->setEnabled(false);
            break;
        }
        case TrayMenuItem::Kind::action:
        case TrayMenuItem::Kind::checkbox: {
            QAction *action = menu->addAction(escapeMnemonic(item.label));
            action->setEnabled(item.enabled);
            if (item.kind == TrayMenuItem::Kind::checkbox) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            if (!item.toolTip.isEmpty()) {
                action->setToolTip(item.toolTip);
                menu->setToolTipsVisible(true);
            }
            if (item.onTriggered) {
                QObject::connect(action, &QAction::triggered, action, [run = item.onTriggered] { run(); });
            }
            break;
        }
        case TrayMenuItem::Kind::submenu: {
            QMenu *sub = menu->addMenu(escapeMnemonic(item.label));
            sub->setEnabled(item.enabled);
            fillMenu(sub, item.children);
            break;
        }
        }
    }
}

}  // namespace orva::ui
