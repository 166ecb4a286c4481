/*
 * Tests the project list, detail view and form by feeding each widget state through setState or
 * load, then clicking, swiping or calling save and reading the results from accessors and
 * QSignalSpy recordings. The list tests cover the empty notice, the row toggles that follow the
 * CLI check, the permissions switch that reports a click but redraws from the stored value,
 * swipe-to-delete that is refused for running projects, and rows kept across redraws. The detail
 * tests cover log order and error colouring. The form tests cover trimming, name checks, add and
 * edit modes, and a folder picker replaced by a lambda so no dialog opens.
 */
#include "app/app_shell.h"
#include "support/gestures.h"
#include "ui/project_detail_view.h"
#include "ui/project_form.h"
#include "ui/project_list_view.h"
#include "ui/swipe_row.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

using namespace orva::ui;

// Lets ProjectFields travel inside a QVariant, so the saveRequested arguments recorded by
// QSignalSpy can be read back with value<ProjectFields>().
Q_DECLARE_METATYPE(orva::ui::ProjectFields)

using orva::test::swipeLeft;

class TestProjectViews final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test: the theme is applied to the application, and ProjectFields is
    // registered as a runtime type so spies can record it as a signal argument.
    void initTestCase()
    {
        theme::apply(*qApp);
        qRegisterMetaType<ProjectFields>();
    }

    // ---- list -------------------------------------------------------------------------------

    void listShowsEmptyNoticeOrRows()
    {
        ProjectListView list;
        list.resize(340, 400);
        // The list takes project entries of name, path and running, then the stored
        // skip-permissions value, then whether the CLI check passed; an empty list with both flags
        // true must show the empty notice.
        list.setState({}, true, true);
        QVERIFY(list.showsEmptyNotice());

        // The second entry has an empty name to exercise the unnamed label, and the stored
        // skip-permissions value is false, so the switch must come up unchecked.
        list.setState({{QStringLiteral("api"), QStringLiteral("/home/me/dev/api"), true},
                       {QString(), QStringLiteral("tmp"), false}},
                      false, true);
        QVERIFY(!list.showsEmptyNotice());
        QVERIFY(!list.skipPermissionsSwitch()->isChecked());
        ProjectRow *api = list.row(QStringLiteral("api"));
        // The path keeps only its last two parts after ".../": "/home/me/dev/api" splits into "",
        // home, me, dev, api, which gives ".../dev/api".
        QCOMPARE(api->pathLabel()->text(), QStringLiteral(".../dev/api"));
        QVERIFY(api->isRunning());
        // Rows are looked up by name, so the empty QString finds the unnamed project.
        ProjectRow *unnamed = list.row(QString());
        QCOMPARE(unnamed->nameLabel()->text(), QStringLiteral("(unnamed)"));
        QVERIFY(unnamed->nameLabel()->styleSheet().contains(QStringLiteral("italic")));
        // The unnamed label is set apart by italics in the theme's inactive colour, both checked
        // through its style sheet.
        QVERIFY(unnamed->nameLabel()->styleSheet().contains(theme::css(theme::inactive)));
    }

    void rowButtonsFollowTheCliCheck()
    {
        ProjectListView list;
        QSignalSpy toggle(&list, &ProjectListView::toggleRequested);
        // The third argument false means the CLI check failed, so both toggles must be disabled
        // whether the project runs or not.
        list.setState({{QStringLiteral("a"), QStringLiteral("/a"), true}, {QStringLiteral("b"), {}, false}}, true,
                      false);
        QVERIFY(!list.row(QStringLiteral("a"))->toggleButton()->isEnabled());
        QVERIFY(!list.row(QStringLiteral("b"))->toggleButton()->isEnabled());
        list.setState({{QStringLiteral("a"), QStringLiteral("/a"), true}, {QStringLiteral("b"), {}, false}}, true,
                      true);
        // With the CLI available, clicking the stopped project's toggle emits toggleRequested
        // once, carrying that project's name.
        list.row(QStringLiteral("b"))->toggleButton()->click();
        QCOMPARE(toggle.count(), 1);
        QCOMPARE(toggle.first().first().toString(), QStringLiteral("b"));
    }

    void switchReportsTheNewValue()
    {
        ProjectListView list;
        // The stored value is true, so the click below must report false.
        list.setState({{QStringLiteral("a"), {}, false}}, true, true);
        QSignalSpy changed(&list, &ProjectListView::skipPermissionsChanged);
        list.skipPermissionsSwitch()->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toBool(), false);
        // The switch uses the warning colour when on and shares its tooltip text with the app
        // layer's constant.
        QCOMPARE(list.skipPermissionsSwitch()->onColor(), theme::warning);
        QCOMPARE(list.skipPermissionsSwitch()->toolTip(), orva::app::kSkipPermissionsToolTip);
        // A redraw shows the stored value, not what was clicked.
        list.setState({{QStringLiteral("a"), {}, false}}, true, true);
        // setState restores the stored true and does not emit skipPermissionsChanged, so the count
        // stays at one.
        QVERIFY(list.skipPermissionsSwitch()->isChecked());
        QCOMPARE(changed.count(), 1);
    }

    void swipingARunningProjectIsRefused()
    {
        ProjectListView list;
        list.resize(340, 400);
        list.setState({{QStringLiteral("live"), QStringLiteral("/p"), true}}, true, true);
        // Swipes need real geometry, so the list is shown and the test waits until its window is
        // exposed.
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy deleted(&list, &ProjectListView::deleteRequested);
        QSignalSpy notice(&list, &ProjectListView::noticeRequested);
        SwipeRow *row = list.swipeRow(QStringLiteral("live"));
        swipeLeft(row);
        // A running project yields one notice and no delete request, and its row springs back to
        // offset 0 and stays visible; QTRY waits for the animation.
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(notice.count(), 1);
        QCOMPARE(notice.first().first().toString(), QStringLiteral("Stop the bot before removing the project"));
        QTRY_COMPARE(row->offset(), 0);
        QVERIFY(row->isVisible());
    }

    void swipingAStoppedProjectDeletesIt()
    {
        ProjectListView list;
        list.resize(340, 400);
        // Only "a" is stopped, so only its swipe can delete.
        list.setState({{QStringLiteral("a"), {}, false}, {QStringLiteral("b"), {}, true}}, true, true);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy deleted(&list, &ProjectListView::deleteRequested);
        QSignalSpy selected(&list, &ProjectListView::projectSelected);
        SwipeRow *row = list.swipeRow(QStringLiteral("a"));
        swipeLeft(row);
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first().first().toString(), QStringLiteral("a"));
        // The deleted row is hidden at once, and the swipe is not counted as a selection.
        QVERIFY(!row->isVisible());
        QCOMPARE(selected.count(), 0);

        // A press on a row opens its detail.
        QTest::mouseClick(list.swipeRow(QStringLiteral("b")), Qt::LeftButton, {}, QPoint(60, 10));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toString(), QStringLiteral("b"));
    }

    // A redraw with the same name and path reuses the row and updates its running state in place;
    // a changed path makes the list build a new row.
    void redrawWithTheSameProjectsKeepsTheRows()
    {
        ProjectListView list;
        list.setState({{QStringLiteral("a"), QStringLiteral("/a"), false}}, true, true);
        SwipeRow *before = list.swipeRow(QStringLiteral("a"));
        list.setState({{QStringLiteral("a"), QStringLiteral("/a"), true}}, true, true);
        QCOMPARE(list.swipeRow(QStringLiteral("a")), before);
        QVERIFY(list.row(QStringLiteral("a"))->isRunning());
        list.setState({{QStringLiteral("a"), QStringLiteral("/b"), true}}, true, true);
        QVERIFY(list.swipeRow(QStringLiteral("a")) != before);
    }

    // ---- detail -----------------------------------------------------------------------------

    void detailShowsTheLogNewestFirstWithErrorsInRed()
    {
        ProjectDetailView detail;
        detail.resize(340, 440);
        // Detail arguments are name, path, running, CLI available and log lines; a stopped project
        // with no lines shows the empty-log notice and offers "Start".
        detail.setState(QStringLiteral("api"), QStringLiteral("/home/me/dev/api"), false, true, {});
        QVERIFY(detail.showsEmptyLog());
        QCOMPARE(detail.toggleButton()->text(), QStringLiteral("Start"));

        // The lines are given newest first and shown in that order; any line containing "[ERR]",
        // even after other text as in the first line, is drawn in the error colour, and the rest
        // in logGrey.
        const QStringList lines{QStringLiteral("[10:00:02] Claude said [ERR] boom"),
                                QStringLiteral("[10:00:01] [ERR] Bot failed"),
                                QStringLiteral("[10:00:00] Bot started")};
        detail.setState(QStringLiteral("api"), QStringLiteral("/home/me/dev/api"), true, true, lines);
        QVERIFY(!detail.showsEmptyLog());
        QCOMPARE(detail.toggleButton()->text(), QStringLiteral("Stop"));
        QTextDocument *doc = detail.logView()->document();
        QCOMPARE(doc->blockCount(), 3);
        const QList<QColor> expected{theme::error, theme::error, theme::logGrey};
        for (int i = 0; i < 3; ++i) {
            const QTextBlock block = doc->findBlockByNumber(i);
            QCOMPARE(block.text(), lines[i]);
            // The colour is read from the first fragment of each block, which covers one whole
            // line here.
            QCOMPARE(block.begin().fragment().charFormat().foreground().color(), expected[i]);
        }
        // The log can be selected with the mouse but not edited.
        QVERIFY(detail.logView()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QVERIFY(detail.logView()->isReadOnly());
        QCOMPARE(detail.editButton()->toolTip(), QStringLiteral("Edit project"));
    }

    void detailToggleIsDisabledWithoutTheCli()
    {
        ProjectDetailView detail;
        // Without the CLI the toggle is disabled yet still names the action for a running project,
        // and its disabled look uses no graphics effect.
        detail.setState(QStringLiteral("api"), {}, true, false, {});
        QVERIFY(!detail.toggleButton()->isEnabled());
        QCOMPARE(detail.toggleButton()->text(), QStringLiteral("Stop"));
        QVERIFY(!detail.toggleButton()->graphicsEffect());
        detail.setState(QStringLiteral("api"), {}, true, true, {});
        QVERIFY(detail.toggleButton()->isEnabled());
    }

    // ---- form -------------------------------------------------------------------------------

    void formTrimsAllFourFields()
    {
        ProjectForm form;
        QSignalSpy saved(&form, &ProjectForm::saveRequested);
        // Only the ends are trimmed: the double space inside the name stays, and the non-numeric
        // user id "42x" is passed on unchanged.
        form.nameField()->setText(QStringLiteral("  My  Project \t"));
        form.pathField()->setText(QStringLiteral(" /srv/my app "));
        form.tokenField()->setText(QStringLiteral(" 123:ABC "));
        form.userIdField()->setText(QStringLiteral(" 42x "));
        form.saveButton()->click();
        QCOMPARE(saved.count(), 1);
        const auto project = saved.first().at(0).value<ProjectFields>();
        QCOMPARE(project, (ProjectFields{"My  Project", "/srv/my app", "123:ABC", "42x"}));
        // The second saveRequested argument is the old name, empty for a project being added.
        QCOMPARE(saved.first().at(1).toString(), QString());
    }

    // An empty notice means the save must go through; a name is refused when it is blank after
    // trimming, when it trims to another project's name, or when an edited project is renamed onto
    // another, but an edit may keep its own name.
    void formRefusesAMissingOrTakenName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("notice");
        QTest::newRow("empty") << ""
                               << ""
                               << "Project name is required";
        QTest::newRow("blanks") << " \t "
                                << ""
                                << "Project name is required";
        QTest::newRow("another project's") << " web "
                                           << ""
                                           << "A project with this name already exists";
        QTest::newRow("renamed onto another") << "web"
                                              << "api"
                                              << "A project with this name already exists";
        QTest::newRow("keeps its own name") << "api"
                                            << "api"
                                            << "";
    }
    void formRefusesAMissingOrTakenName()
    {
        QFETCH(QString, name);
        QFETCH(QString, oldName);
        QFETCH(QString, notice);
        ProjectForm form;
        form.setTakenNames({QStringLiteral("api"), QStringLiteral("web")});
        // Only rows with an old name load a project, which puts the form in edit mode with that
        // name as its old name.
        if (!oldName.isEmpty())
            form.load(ProjectFields{oldName, QStringLiteral("/p"), {}, {}});
        form.nameField()->setText(name);
        form.tokenField()->setText(QStringLiteral("kept"));
        QSignalSpy saved(&form, &ProjectForm::saveRequested);
        QSignalSpy notices(&form, &ProjectForm::noticeRequested);
        // save() is called directly, so the test does not depend on the button wiring.
        form.save();
        if (notice.isEmpty()) {
            QCOMPARE(saved.count(), 1);
            QCOMPARE(saved.first().at(1).toString(), oldName);
            return;
        }
        QCOMPARE(saved.count(), 0);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().first().toString(), notice);
        QCOMPARE(form.nameField()->text(), name);  // the form keeps what was typed
        // The token is also kept, so a refused save loses nothing the user typed.
        QCOMPARE(form.tokenField()->text(), QStringLiteral("kept"));
    }

    void formTitleDeleteAndHiddenToken()
    {
        ProjectForm form;
        // A fresh form is in add mode: no delete button, and the token field is masked from the
        // start.
        QCOMPARE(form.titleLabel()->text(), QStringLiteral("Add Project"));
        QVERIFY(form.deleteButton()->isHidden());
        QCOMPARE(form.tokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(form.nameField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(form.nameField()->placeholderText(), QStringLiteral("My Project"));
        QCOMPARE(form.pathField()->placeholderText(), QStringLiteral("/path/to/project"));
        QCOMPARE(form.userIdField()->placeholderText(), QStringLiteral("12345678"));

        // Loading a named project switches to edit mode, records its name as oldName, and keeps
        // the token masked while filling it in.
        form.load(
            ProjectFields{QStringLiteral("api"), QStringLiteral("/p"), QStringLiteral("1:A"), QStringLiteral("7")});
        QCOMPARE(form.titleLabel()->text(), QStringLiteral("Edit Project"));
        QVERIFY(!form.deleteButton()->isHidden());
        QCOMPARE(form.oldName(), std::optional<QString>(QStringLiteral("api")));
        QCOMPARE(form.tokenField()->text(), QStringLiteral("1:A"));
        QCOMPARE(form.tokenField()->echoMode(), QLineEdit::Password);
        QSignalSpy deleted(&form, &ProjectForm::deleteRequested);
        // Delete reports the loaded project's name.
        form.deleteButton()->click();
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first().first().toString(), QStringLiteral("api"));

        // A stored project without a name is added anew, not replaced.
        form.load(ProjectFields{QString(), QStringLiteral("/p"), {}, {}});
        QCOMPARE(form.titleLabel()->text(), QStringLiteral("Add Project"));
        QVERIFY(form.deleteButton()->isHidden());
        QVERIFY(!form.oldName());
        QCOMPARE(form.pathField()->text(), QStringLiteral("/p"));

        // nullopt resets every field to the default-constructed ProjectFields.
        form.load(std::nullopt);
        QCOMPARE(form.fields(), ProjectFields{});
        QSignalSpy cancelled(&form, &ProjectForm::cancelRequested);
        form.backButton()->click();
        form.cancelButton()->click();
        // Both the back and the cancel button emit cancelRequested, one each.
        QCOMPARE(cancelled.count(), 2);
    }

    void browseTakesThePickedFolderOnly()
    {
        ProjectForm form;
        QString answer = QStringLiteral("/picked/folder");
        QString askedTitle;
        // The picker gets a parent, a title and a third string that the test ignores; the lambda
        // returns whatever answer holds at the time of the call.
        form.setFolderPicker([&](QWidget *, const QString &title, const QString &) {
            askedTitle = title;
            return answer;
        });
        form.pathField()->setText(QStringLiteral("/old"));
        form.browseButton()->click();
        QCOMPARE(askedTitle, QStringLiteral("Select Project Directory"));
        QCOMPARE(form.pathField()->text(), QStringLiteral("/picked/folder"));
        answer.clear();  // cancelled
        form.browseButton()->click();
        // An empty answer leaves the previously picked path in place.
        QCOMPARE(form.pathField()->text(), QStringLiteral("/picked/folder"));
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(TestProjectViews)
#include "test_project_views.moc"
