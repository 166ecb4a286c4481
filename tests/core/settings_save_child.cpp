// Child process for the crash test of settings saves: loads the settings of
// the HOME it inherits, then caps the size of any file it may write and
// saves settings far larger than that cap, so the kernel kills it (SIGXFSZ)
// in the middle of writing the new file.
#include "core/settings_manager.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    orva::core::SettingsManager manager;
    static_cast<void>(QCoro::waitFor(manager.load()));

    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit cap{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &cap);

    const orva::core::ProjectConfig big(QStringLiteral("Big"), QString(512 * 1024, QLatin1Char('p')),
                                        QStringLiteral("3:big"), QStringLiteral("3"));
    const bool saved = QCoro::waitFor(manager.addProject(big)).ok();
    std::printf("saved=%d\n", int(saved));
    return 0;
}
