/*
 * Tests the shared widgets: the toggle switch's track colour, the swipe row's split between click
 * and swipe, the notice bar's timing and placement, the spinner's timer, the app window's flags
 * and close and focus handling, and the two overlay dialogs. Gestures come from the drag helper in
 * the test support code.
 */
#include "support/gestures.h"
#include "ui/app_window.h"
#include "ui/notice_bar.h"
#include "ui/overlay_dialog.h"
#include "ui/spinner.h"
#include "ui/swipe_row.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace orva::ui;

using orva::test::drag;

class TestUiWidgets final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { theme::apply(*qApp); }

    void toggleSwitchColours()
    {
        ToggleSwitch toggle;
        toggle.setOnColor(theme::warning);
        // The track shows the inactive colour while off and the chosen on colour after a click
        // turns it on.
        QCOMPARE(toggle.trackColor(), theme::inactive);
        QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
        toggle.show();
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.first().first().toBool(), true);
        QCOMPARE(toggle.trackColor(), theme::warning);
    }

    void swipeRowTellsPressFromSwipe()
    {
        QWidget host;
        host.resize(300, 60);
        // The host owns the row, and the row is given the label as its content.
        auto *row = new SwipeRow(new QLabel(QStringLiteral("project")), &host);
        row->setGeometry(0, 0, 300, 50);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy clicked(row, &SwipeRow::clicked);
        QSignalSpy completed(row, &SwipeRow::swipeCompleted);

        // A press without moving is a click; a press on the label reaches the row too.
        QTest::mouseClick(row->content(), Qt::LeftButton, {}, QPoint(40, 25));
        QCOMPARE(clicked.count(), 1);

        // A short drag springs back without completing.
        drag(row, QPoint(250, 25), QPoint(200, 25));
        QCOMPARE(completed.count(), 0);
        QTRY_COMPARE(row->offset(), 0);

        // Dragging left to right does not uncover anything.
        drag(row, QPoint(20, 25), QPoint(280, 25));
        QCOMPARE(row->offset(), 0);
        QCOMPARE(completed.count(), 0);

        // Past the threshold the owner is asked; the row waits for its decision.
        drag(row, QPoint(280, 25), QPoint(100, 25));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(row->offset() >= 180);
        row->springBack();
        QTRY_COMPARE(row->offset(), 0);
        QVERIFY(row->isVisible());

        // A 220-pixel drag completes again, and dismiss hides the row.
        drag(row, QPoint(280, 25), QPoint(60, 25));
        QCOMPARE(completed.count(), 2);
        row->dismiss();
        QVERIFY(!row->isVisible());
    }

    void noticeShowsForItsDuration()
    {
        QWidget host;
        host.resize(300, 400);
        auto *notice = new NoticeBar(&host);
        host.show();
        // A 60 ms duration lets QTRY see the text cleared soon after; a bottom edge past 300 in a
        // 400-pixel host places the bar at the bottom.
        notice->showNotice(QStringLiteral("Project name is required"), 60);
        QCOMPARE(notice->text(), QStringLiteral("Project name is required"));
        QVERIFY(notice->geometry().bottom() > 300);  // at the bottom of the window
        QTRY_COMPARE(notice->text(), QString());
        QCOMPARE(NoticeBar::kDefaultDurationMs, 2000);
    }

    void spinnerTurnsOnlyWhileShown()
    {
        Spinner spinner;
        spinner.show();
        // The angle must change while the spinner is shown, and hiding it must stop its child
        // timer.
        const int start = spinner.angle();
        QTRY_VERIFY(spinner.angle() != start);
        spinner.hide();
        // Only its timer turns it: stopped timer, still spinner.
        const QTimer *timer = spinner.findChild<QTimer *>();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
    }

    void windowIsAToolOnTopAndInterceptsClose()
    {
        AppWindow window;
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // After masking, the window type must be exactly Tool, with no taskbar button and a
        // translucent background.
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(!window.hasTaskbarButton());
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!window.isVisible());  // nothing shows until asked

        window.resize(360, 520);
        window.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy closeRequested(&window, &AppWindow::closeRequested);
        // close() returns false: the window stays open and only emits closeRequested.
        QVERIFY(!window.close());
        QCOMPARE(closeRequested.count(), 1);
        QVERIFY(window.isVisible());  // the owner decides what a close means

        // Adding a taskbar button must keep the window on top and visible.
        window.setTaskbarButton(true);
        QVERIFY(window.hasTaskbarButton());
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window.isVisible());
    }

    void focusMovingElsewhereIsReportedOnce()
    {
        AppWindow window;
        window.resize(360, 520);
        QWidget other;
        other.resize(100, 100);
        QSignalSpy lost(&window, &AppWindow::focusLost);
        window.present();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Activating another window reports focusLost once.
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_COMPARE(lost.count(), 1);

        // Hiding the window is not the user clicking elsewhere.
        window.present();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.hide();
        // The window learns of its deactivation by an event and decides on a queued call;
        // both have run once it is no longer active and the posted events are delivered.
        QTRY_VERIFY(!window.isActiveWindow());
        QCoreApplication::sendPostedEvents();
        // Delivers any posted call that was still pending, so a wrong report from the hide would
        // appear in the count.
        QCoreApplication::processEvents();
        QCOMPARE(lost.count(), 1);
    }

    void botRunningDialogAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answer");
        // Only "Stop Bot" answers true; Cancel, a click beside the panel and Escape all answer
        // false.
        QTest::newRow("Stop Bot") << "Stop Bot" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("click beside") << "beside" << false;
        QTest::newRow("Escape") << "escape" << false;
    }
    void botRunningDialogAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, answer);
        QWidget host;
        host.resize(360, 520);
        auto *dialog = new BotRunningDialog(&host);
        host.show();
        dialog->open();
        // The dialog covers the whole host, so a click at (5,5) lands on the overlay, away from
        // the buttons.
        QCOMPARE(dialog->geometry(), host.rect());
        QSignalSpy answered(dialog, &BotRunningDialog::answered);
        if (how == QLatin1String("beside"))
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->button(how)->click();
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.first().first().toBool(), answer);
    }

    void updateDialogHasNoWayOutButQuitAndDownload()
    {
        QWidget host;
        host.resize(360, 520);
        auto *dialog = new UpdateRequiredDialog(&host);
        dialog->setReleaseNotes(QStringLiteral("Security fixes"));
        host.show();
        dialog->open();
        QSignalSpy dismissed(dialog, &OverlayDialog::dismissed);
        QSignalSpy download(dialog, &UpdateRequiredDialog::downloadRequested);
        QSignalSpy quit(dialog, &UpdateRequiredDialog::quitRequested);
        // Neither a click outside the panel nor Escape dismisses this dialog.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(dismissed.count(), 0);
        dialog->button(QStringLiteral("Download Update"))->click();
        // Download emits its signal but keeps the dialog open; only Quit leads away, and the
        // release notes stay as they were set.
        QCOMPARE(download.count(), 1);
        QVERIFY(dialog->isVisible());
        dialog->button(QStringLiteral("Quit"))->click();
        QCOMPARE(quit.count(), 1);
        QCOMPARE(dialog->releaseNotes(), QStringLiteral("Security fixes"));
    }
};

// QTEST_MAIN creates a QApplication, which these widgets need.
QTEST_MAIN(TestUiWidgets)
#include "test_ui_widgets.moc"
