#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orva::test {

namespace {
const char *const kVariables[] = {"HOME", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome()
{
    for (const char *name : kVariables) {
        if (qEnvironmentVariableIsSet(name))
            _saved[name] = qgetenv(name);
        else
            _saved[name] = std::nullopt;
    }
    qputenv("HOME", _dir.path().toUtf8());
    qunsetenv("USERPROFILE");
    qputenv("XDG_DATA_HOME", (_dir.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (_dir.path() + "/.config").toUtf8());
    // A runtime folder as the session manager makes one: the user's alone.
    const QString runtime = _dir.path() + QStringLiteral("/.run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : _saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

}  // namespace orva::test
