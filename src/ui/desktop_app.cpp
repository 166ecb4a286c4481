#include "ui/desktop_app.h"

#include "app/app_state.h"
#include "build_config.h"
#include "ui/theme.h"
#include "ui/widget_shell.h"

#include <QApplication>

#include <memory>

namespace orva::ui {

int runDesktop(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(orva::build::kAppName));
    QApplication::setApplicationDisplayName(QStringLiteral("Orva Tesk"));
    QApplication::setApplicationVersion(QString::fromLatin1(orva::build::kVersion));
    // The program lives in the tray: hiding or closing the window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    theme::apply(app);

    WidgetShell shell;
    auto controller = std::make_unique<orva::app::OrvaTeskAppState>(shell);
    shell.attach(*controller);
    controller->initState();
    if (!shell.hasTray()) {
        // Nothing else would ever show the window: show it while start-up runs.
        QCoro::connect(controller->_showWindow(), controller.get(), [] {});
    }
    const int status = QApplication::exec();
    shell.detach();
    controller.reset();
    return status;
}

}  // namespace orva::ui
