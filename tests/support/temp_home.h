#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace orva::test {

// A throw-away home folder for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR (".run", private) point into it while the object lives, and are restored
// afterwards.
class TempHome final
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return _dir.path(); }
    // A path inside the home folder; folders on the way are not created.
    QString filePath(const QString &relative) const { return _dir.filePath(relative); }
    bool isValid() const { return _dir.isValid(); }

private:
    QTemporaryDir _dir;
    std::map<QByteArray, std::optional<QByteArray>> _saved;
};

// Writes bytes to a file, creating the folders on the way. Returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

}  // namespace orva::test
