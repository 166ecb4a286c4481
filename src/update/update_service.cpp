#include "update/update_service.h"

#include "build_config.h"
#include "core/detached_task.h"
#include "core/http_client.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>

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

}  // namespace

UpdateService::UpdateService(std::shared_ptr<orva::core::Clock> clock, QObject *parent)
    : QObject(parent)
    , _http(std::make_unique<orva::core::HttpClient>(serviceApiFromEnvironment(), this))
    , _clock(orva::core::Clock::orSystem(std::move(clock)))
{
}

UpdateService::~UpdateService()
{
    // A check still waiting for its answer would never resume once the network access and its
    // replies are gone, and its coroutine would stay allocated for good: end those checks now.
    // Aborting finishes each reply at once; the check sees the service going and reports nothing.
    _destroying = true;
    for (QNetworkReply *reply : _http->network().findChildren<QNetworkReply *>())
        reply->abort();
}

QUrl UpdateService::serviceApiFromEnvironment()
{
    return orva::core::HttpClient::baseFromEnvironment("ORVA_TESK_SERVICE_API",
                                                       QString::fromLatin1(orva::build::kServiceApi));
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
    orva::core::startDetached(checkForUpdates(), this);  // start-up goes on while the service answers

    _startTimer();
}

void UpdateService::stopPeriodicChecks()
{
    _timer.reset();
}

void UpdateService::_startTimer()
{
    _timer = _clock->start(_checkInterval, true, [this] { orva::core::startDetached(checkForUpdates(), this); });
}

QUrl UpdateService::serviceApi() const
{
    return _http->base();
}

void UpdateService::setServiceApi(const QUrl &base)
{
    _http->setBase(base);
}

bool UpdateService::periodicChecksActive() const
{
    return bool(_timer);
}

void UpdateService::setCheckInterval(std::chrono::milliseconds interval)
{
    _checkInterval = interval;
    if (_timer)
        _startTimer();
}

QCoro::Task<UpdateCheckResult> UpdateService::checkForUpdates()
{
    QPointer<UpdateService> self(this);
    ++_pendingChecks;

    const orva::core::HttpAnswer answer = co_await _http->get(QStringLiteral("/v1/app/version"), _requestTimeout);

    UpdateCheckResult result;
    if (answer.status == 200 && answer.error == QNetworkReply::NoError && self) {
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        if (document.isObject()) {
            if (auto info = VersionInfo::fromJson(document.object())) {
                result.status = compareVersions(*info);
                result.versionInfo = std::move(info);
            }
        }
    }

    if (!self || _destroying)
        co_return result;
    --_pendingChecks;
    _lastResult = result;
    if (onCheckResult)
        onCheckResult(result);
    co_return result;
}

QCoro::Task<> UpdateService::openDownloadPage()
{
    const std::optional<VersionInfo> answer = _lastResult ? _lastResult->versionInfo : std::nullopt;
    const QUrl url = downloadPageUrl(answer, QUrl(QString::fromLatin1(orva::build::kDownloadUrl)));
    const UrlOpener &opener = _urlOpener ? _urlOpener : defaultOpener();
    opener(url);
    co_return;
}

UpdateStatus UpdateService::compareVersions(const VersionInfo &info) const
{
    return orva::update::compareVersions(currentVersion, info);
}

}  // namespace orva::update
