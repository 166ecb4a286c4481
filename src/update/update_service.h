#pragma once

#include "core/clock.h"
#include "update/version_info.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orva::core {
class HttpClient;
}

namespace orva::update {

struct UpdateCheckResult
{
    UpdateStatus status = UpdateStatus::checkFailed;
    // Present only when the endpoint answered 200 with a readable body.
    std::optional<VersionInfo> versionInfo;
};

// Asks the maker's web service which version is current and which is the oldest
// still allowed, at start-up and then once a day, and hands every outcome to
// onCheckResult. A failed check of any kind is just `checkFailed`: nothing is
// logged or shown, and the next daily tick tries again. The interval runs on the
// service's clock.
class UpdateService final : public QObject
{
    Q_OBJECT

public:
    // Opens an address in the user's browser; returns whether it could.
    using UrlOpener = std::function<bool(const QUrl &url)>;

    explicit UpdateService(std::shared_ptr<orva::core::Clock> clock = orva::core::Clock::system(),
                           QObject *parent = nullptr);
    ~UpdateService() override;

    // $ORVA_TESK_SERVICE_API when set and not empty, else the build's service address.
    static QUrl serviceApiFromEnvironment();
    // Used by services without their own opener. The library has no GUI, so the
    // built-in default only writes the address to the debug log; the desktop
    // shell installs one that opens the browser.
    static void setDefaultUrlOpener(UrlOpener opener);

    // The installed version; "1.0.0" until init() has run.
    QString currentVersion = QStringLiteral("1.0.0");
    // Called after every check, failed ones included.
    std::function<void(const UpdateCheckResult &)> onCheckResult;

    // Sets currentVersion to the application's own version.
    QCoro::Task<> init();
    // init, a first check (not waited for), then a check every checkInterval().
    QCoro::Task<> startPeriodicChecks();
    void stopPeriodicChecks();
    QCoro::Task<UpdateCheckResult> checkForUpdates();
    // Opens the download address of the latest answer, or the default download page.
    QCoro::Task<> openDownloadPage();

    std::optional<UpdateCheckResult> lastResult() const { return _lastResult; }

    // --- Settings that tests and the shell may change ---
    QUrl serviceApi() const;
    void setServiceApi(const QUrl &base);
    std::chrono::milliseconds checkInterval() const { return _checkInterval; }
    void setCheckInterval(std::chrono::milliseconds interval);  // default 24 h
    std::chrono::milliseconds requestTimeout() const { return _requestTimeout; }
    void setRequestTimeout(std::chrono::milliseconds limit) { _requestTimeout = limit; }  // default 10 s
    void setUrlOpener(UrlOpener opener) { _urlOpener = std::move(opener); }
    bool isChecking() const { return _pendingChecks > 0; }
    bool periodicChecksActive() const;

    // The installed version against a version answer.
    UpdateStatus compareVersions(const VersionInfo &info) const;

private:
    // (Re)starts the periodic check, counting from now.
    void _startTimer();

    std::unique_ptr<orva::core::HttpClient> _http;
    std::shared_ptr<orva::core::Clock> _clock;
    std::unique_ptr<orva::core::Clock::Timer> _timer;
    std::optional<UpdateCheckResult> _lastResult;
    std::chrono::milliseconds _checkInterval = std::chrono::hours(24);
    std::chrono::milliseconds _requestTimeout = std::chrono::seconds(10);
    UrlOpener _urlOpener;
    int _pendingChecks = 0;
    bool _destroying = false;
};

}  // namespace orva::update
