#include "update/update_service.h"

#include "build_config.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace orva::update {

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "orva.update")

bool logOnlyOpener(const QUrl &url)
{
    qCDebug(lcUpdate) << "No URL opener installed; download page:" << url.toString();
    return false;
}

UpdateService::UrlOpener &defaultOpener()
{
    static UpdateService::UrlOpener opener = logOnlyOpener;
    return opener;
}

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

}  // namespace

std::optional<VersionInfo> VersionInfo::fromJson(const QJsonObject &object)
{
    const QJsonValue version = object.value(QLatin1StringView("version"));
    const QJsonValue minVersion = object.value(QLatin1StringView("minVersion"));
    const QJsonValue downloadUrl = object.value(QLatin1StringView("downloadUrl"));
    const QJsonValue releaseNotes = object.value(QLatin1StringView("releaseNotes"));
    if (!version.isString() || !minVersion.isString() || !downloadUrl.isString())
        return std::nullopt;
    if (!releaseNotes.isUndefined() && !releaseNotes.isNull() && !releaseNotes.isString())
        return std::nullopt;

    VersionInfo info;
    info.version = version.toString();
    info.minVersion = minVersion.toString();
    info.downloadUrl = downloadUrl.toString();
    if (releaseNotes.isString())
        info.releaseNotes = releaseNotes.toString();
    return info;
}

UpdateService::UpdateService(QObject *parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)), _serviceApi(serviceApiFromEnvironment())
{
}

UpdateService::~UpdateService() = default;

QUrl UpdateService::serviceApiFromEnvironment()
{
    const QString fromEnvironment = qEnvironmentVariable("ORVA_TESK_SERVICE_API").trimmed();
    return QUrl(fromEnvironment.isEmpty() ? QString::fromLatin1(orva::build::kServiceApi) : fromEnvironment);
}

void UpdateService::setDefaultUrlOpener(UrlOpener opener)
{
    defaultOpener() = opener ? std::move(opener) : UrlOpener(logOnlyOpener);
}

QCoro::Task<> UpdateService::init()
{
    currentVersion = QString::fromLatin1(orva::build::kVersion);
    co_return;
}

QCoro::Task<> UpdateService::startPeriodicChecks()
{
    QPointer<UpdateService> self(this);
    co_await init();
    if (!self)
        co_return;
    checkForUpdates();  // not waited for: start-up goes on while the service answers

    stopPeriodicChecks();
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, [this] { checkForUpdates(); });
    _timer->start(_checkInterval);
}

void UpdateService::stopPeriodicChecks()
{
    if (!_timer)
        return;
    _timer->stop();
    _timer->deleteLater();
    _timer = nullptr;
}

bool UpdateService::periodicChecksActive() const
{
    return _timer && _timer->isActive();
}

void UpdateService::setCheckInterval(std::chrono::milliseconds interval)
{
    _checkInterval = interval;
    if (_timer)
        _timer->start(_checkInterval);
}

QCoro::Task<UpdateCheckResult> UpdateService::checkForUpdates()
{
    QPointer<UpdateService> self(this);
    ++_pendingChecks;

    QUrl url = _serviceApi;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/v1/app/version"));

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(_network->get(QNetworkRequest(url)));
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(_requestTimeout);

    co_await reply.get();
    deadline.stop();

    UpdateCheckResult result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && reply->error() == QNetworkReply::NoError && self) {
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        if (document.isObject()) {
            if (auto info = VersionInfo::fromJson(document.object())) {
                result.status = _compareVersions(*info);
                result.versionInfo = std::move(info);
            }
        }
    }

    if (!self)
        co_return result;
    --_pendingChecks;
    _lastResult = result;
    if (onCheckResult)
        onCheckResult(result);
    co_return result;
}

QCoro::Task<> UpdateService::openDownloadPage()
{
    auto isWebAddress = [](const QUrl &url) {
        return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    };
    QUrl url(QString::fromLatin1(orva::build::kDownloadUrl));
    // The system's handler would also run a file: or custom-scheme address, so an
    // answer from the network may only name a web page; anything else falls back
    // to the default download page.
    if (_lastResult && _lastResult->versionInfo) {
        const QUrl fromAnswer(_lastResult->versionInfo->downloadUrl);
        if (isWebAddress(fromAnswer))
            url = fromAnswer;
    }
    const UrlOpener &opener = _urlOpener ? _urlOpener : defaultOpener();
    opener(url);
    co_return;
}

UpdateStatus UpdateService::_compareVersions(const VersionInfo &info) const
{
    const QList<qint64> installed = _parseVersion(currentVersion);
    if (_isVersionLessThan(installed, _parseVersion(info.minVersion)))
        return UpdateStatus::updateRequired;
    if (_isVersionLessThan(installed, _parseVersion(info.version)))
        return UpdateStatus::updateAvailable;
    return UpdateStatus::upToDate;
}

QList<qint64> UpdateService::_parseVersion(const QString &text)
{
    QList<qint64> numbers;
    for (const QString &piece : text.split(QLatin1Char('.'))) {
        bool allDigits = !piece.isEmpty();
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                allDigits = false;
                break;
            }
        }
        bool ok = false;
        const qint64 number = allDigits ? piece.toLongLong(&ok) : 0;
        numbers.append(ok ? number : 0);
    }
    return numbers;
}

bool UpdateService::_isVersionLessThan(const QList<qint64> &a, const QList<qint64> &b)
{
    for (qsizetype i = 0; i < 3; ++i) {
        const qint64 left = a.value(i, 0);
        const qint64 right = b.value(i, 0);
        if (left < right)
            return true;
        if (left > right)
            return false;
    }
    return false;
}

}  // namespace orva::update
