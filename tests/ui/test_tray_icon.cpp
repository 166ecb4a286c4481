/*
 * Tests the tray icon. fillMenu turns a TrayMenu model into a QMenu; setMenu defers the rebuild to
 * a queued call, merges quick calls into one, waits while the current menu is open and survives an
 * action that rebuilds its own menu. The shipped icon files are checked for their size lists and
 * against paintTrayIcon within a per-channel tolerance, and setIcon is checked for its error
 * result and for choosing a PNG sibling. Two helpers turn a menu into comparable strings and
 * measure the largest channel difference between two images.
 */
#include "desktop_fixture.h"
#include "ui/tray_icon.h"
#include "ui/tray_icon_image.h"

#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

using orva::app::TrayMenu;
using orva::app::TrayMenuItem;
using orva::ui::TrayIcon;

namespace {

// Submenus are marked "> " in the expectations below.
QStringList describe(const QMenu *menu)
{
    // Passes the marker to the shared test helper, so a submenu is listed as "> title {items}".
    return orva::test::describeMenu(menu, QStringLiteral("> "));
}

// Antialiased edges differ by a few levels between CPUs; shapes and colours differ by far more.
constexpr int kChannelTolerance = 8;

// Walks every pixel of a, so both images must be the same size, and returns the largest absolute
// difference in any of the four channels; alpha values of 200 and 197 give 3.
int largestChannelDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

}  // namespace

class TestTrayIcon final : public QObject
{
    Q_OBJECT

private slots:
    void rendersEveryKindOfItem()
    {
        // Each callback bumps its own counter, so the test can confirm that every triggered item
        // ran its own function.
        int started = 0;
        int edited = 0;
        int skipped = 0;
        TrayMenu model;
        model.push_back(TrayMenuItem::disabledText(QStringLiteral("1/2 bots running")));
        model.push_back(TrayMenuItem::separator());
        model.push_back(TrayMenuItem::submenu(QStringLiteral("● R&D"),
                                              {TrayMenuItem::action(QStringLiteral("Stop"), [&] { ++started; }),
                                               TrayMenuItem::action(QStringLiteral("Edit..."), [&] { ++edited; })}));
        model.push_back(TrayMenuItem::checkbox(QStringLiteral("Skip Permission Prompts"), true, [&] {
                            ++skipped;
                        }).withToolTip(QStringLiteral("what off means")));
        // Items may carry an empty callback, as the checkbox and the action here do.
        model.push_back(TrayMenuItem::checkbox(QStringLiteral("Auto-start on Login"), false, {}));
        model.push_back(TrayMenuItem::action(QStringLiteral("Help & Guides"), {}));

        QMenu menu;
        TrayIcon::fillMenu(&menu, model);
        // The expected strings read "(off)" for disabled text, "-" for a separator, and "[x]" or
        // "[ ]" for a checkbox's state.
        QCOMPARE(describe(&menu),
                 (QStringList{"(off) 1/2 bots running", "-", "> ● R&D {Stop, Edit...}", "[x] Skip Permission Prompts",
                              "[ ] Auto-start on Login", "Help & Guides"}));

        // Index 2 is the submenu, after the status text and the separator.
        QMenu *sub = menu.actions().at(2)->menu();
        orva::test::findMenuAction(sub, QStringLiteral("Stop"))->trigger();
        orva::test::findMenuAction(sub, QStringLiteral("Edit..."))->trigger();
        QCOMPARE(orva::test::findMenuAction(&menu, QStringLiteral("Skip Permission Prompts"))->toolTip(),
                 QStringLiteral("what off means"));
        // The menu must show tooltips, or the checkbox's explanation would never appear.
        QVERIFY(menu.toolTipsVisible());
        orva::test::findMenuAction(&menu, QStringLiteral("Skip Permission Prompts"))->trigger();
        QCOMPARE(started, 1);
        QCOMPARE(edited, 1);
        QCOMPARE(skipped, 1);
    }

    // Two setMenu calls in a row build nothing at once; one menuApplied follows with only the
    // latest model, and that menu becomes the system tray icon's context menu.
    void newModelReplacesTheMenuOnTheNextTurn()
    {
        TrayIcon tray;
        QSignalSpy applied(&tray, &TrayIcon::menuApplied);
        tray.setMenu({TrayMenuItem::action(QStringLiteral("Show Window"), {})});
        tray.setMenu({TrayMenuItem::action(QStringLiteral("Hide Window"), {})});
        QVERIFY(!tray.menu());  // nothing is built from inside the caller's stack
        QTRY_COMPARE(applied.count(), 1);  // two quick rebuilds make one menu, the latest
        QCOMPARE(describe(tray.menu()), QStringList{"Hide Window"});
        QCOMPARE(tray.systemTrayIcon()->contextMenu(), tray.menu());
    }

    void actionThatRebuildsTheMenuIsSafe()
    {
        TrayIcon tray;
        int runs = 0;
        // The closure captures itself by reference, so each rebuilt action runs the same function
        // and the label counts the rebuilds.
        std::function<void()> rebuild = [&] {
            ++runs;
            tray.setMenu({TrayMenuItem::action(QStringLiteral("Quit %1").arg(runs), rebuild)});
        };
        tray.setMenu({TrayMenuItem::action(QStringLiteral("Quit 0"), rebuild)});
        QTRY_VERIFY(tray.menu());
        // QPointer turns null once the old menu is deleted; its action is triggered while that
        // menu still exists, and the test waits for the new menu and for the old one to go away.
        QPointer<QMenu> old = tray.menu();
        old->actions().first()->trigger();
        QTRY_COMPARE(describe(tray.menu()), QStringList{"Quit 1"});
        QTRY_VERIFY(!old);
    }

    void waitsForTheOpenMenuToClose()
    {
        TrayIcon tray;
        tray.setMenu({TrayMenuItem::action(QStringLiteral("Start All"), {})});
        QTRY_VERIFY(tray.menu());
        QMenu *open = tray.menu();
        open->popup(QPoint(10, 10));
        QTRY_VERIFY(open->isVisible());

        // While a menu is open, a new model must not replace it; the swap happens once the user
        // closes it.
        tray.setMenu({TrayMenuItem::action(QStringLiteral("Stop All"), {})});
        // The new menu is applied by a queued call; deliver it.
        QCoreApplication::sendPostedEvents(&tray, QEvent::MetaCall);
        QCOMPARE(tray.menu(), open);  // the user keeps the menu they are looking at
        open->hide();
        QTRY_COMPARE(describe(tray.menu()), QStringList{"Stop All"});
    }

    void shippedIconsDecodeAtEverySize()
    {
        // The asset folder comes from the environment; each .ico must hold one image per entry of
        // kTrayIconSizes, in the same order, and a .png must sit beside it.
        const QDir assets(qEnvironmentVariable("ORVA_TEST_ASSETS_DIR"));
        for (const char *name : {"tray_icon_running", "tray_icon_stopped"}) {
            QImageReader ico(assets.filePath(QString::fromLatin1(name) + ".ico"));
            QCOMPARE(ico.imageCount(), orva::ui::kTrayIconSizes.size());
            QList<int> sizes;
            for (int i = 0; i < ico.imageCount(); ++i) {
                QVERIFY(ico.jumpToImage(i));
                const QImage image = ico.read();
                QVERIFY2(!image.isNull(), qPrintable(ico.errorString()));
                sizes << image.width();
            }
            QCOMPARE(sizes, orva::ui::kTrayIconSizes);
            QVERIFY(!QImage(assets.filePath(QString::fromLatin1(name) + ".png")).isNull());
        }
        // The committed files are what the painter draws today. Antialiased edges come out a few
        // levels apart on different CPUs, so the pictures are compared channel by channel with a
        // small tolerance: a changed shape or colour is far outside it.
        const QImage shipped =
            QImage(assets.filePath(QStringLiteral("tray_icon_running.png"))).convertToFormat(QImage::Format_ARGB32);
        // The running icon painted at 64 pixels must match the shipped PNG's size before the pixel
        // comparison.
        const QImage painted = orva::ui::paintTrayIcon(true, 64).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shipped.size(), painted.size());
        const int worst = largestChannelDifference(shipped, painted);
        QVERIFY2(worst <= kChannelTolerance, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));

        // What the tolerance lets through: edge pixels a few levels off, as another CPU draws
        // them; not the other icon's colours.
        QImage shifted = painted;
        // Only partly transparent pixels lose 3 alpha levels, e.g. 128 becomes 125, which stays
        // within the tolerance of 8.
        for (int y = 0; y < shifted.height(); ++y) {
            for (int x = 0; x < shifted.width(); ++x) {
                const QRgb p = shifted.pixel(x, y);
                if (qAlpha(p) > 0 && qAlpha(p) < 255)
                    shifted.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), std::max(qAlpha(p) - 3, 0)));
            }
        }
        // Confirms that the shift changed at least one pixel, so the tolerance check that follows
        // tests something.
        QVERIFY(shifted != painted);
        QVERIFY(largestChannelDifference(shifted, painted) <= kChannelTolerance);
        const QImage stopped = orva::ui::paintTrayIcon(false, 64).convertToFormat(QImage::Format_ARGB32);
        // The stopped icon must lie outside the tolerance, so a colour change is still caught.
        QVERIFY(largestChannelDifference(stopped, painted) > kChannelTolerance);
    }

    void setIconReportsAnUnreadableFileAndPrefersPng()
    {
        TrayIcon tray;
        QTemporaryDir dir;
        // A missing file yields a message that names the file.
        const auto missing = tray.setIcon(dir.filePath(QStringLiteral("nothing.ico")));
        QVERIFY(missing.has_value());
        QVERIFY(missing->contains(QStringLiteral("nothing.ico")));

        const QDir assets(qEnvironmentVariable("ORVA_TEST_ASSETS_DIR"));
        // Success returns no message; off Windows the PNG sibling is used in place of the .ico.
        QVERIFY(!tray.setIcon(assets.filePath(QStringLiteral("tray_icon_stopped.ico"))).has_value());
#ifdef Q_OS_WIN
        QVERIFY(tray.iconPath().endsWith(QStringLiteral("tray_icon_stopped.ico")));
#else
        QVERIFY(tray.iconPath().endsWith(QStringLiteral("tray_icon_stopped.png")));
#endif
        // Without its PNG sibling the .ico itself is used.
        QFile::copy(assets.filePath(QStringLiteral("tray_icon_running.ico")), dir.filePath(QStringLiteral("only.ico")));
        QVERIFY(!tray.setIcon(dir.filePath(QStringLiteral("only.ico"))).has_value());
        // The exact path of the copied .ico is kept.
        QCOMPARE(tray.iconPath(), dir.filePath(QStringLiteral("only.ico")));
    }
};

QTEST_MAIN(TestTrayIcon)
#include "test_tray_icon.moc"
