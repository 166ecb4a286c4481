#include "ui/root_view.h"

#include "app/app_state.h"
#include "core/detached_task.h"
#include "ui/main_content.h"
#include "ui/notice_bar.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace orva::ui {

RootView::RootView(orva::app::OrvaTeskAppState &app, OnboardingFactory onboarding, QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _factory(std::move(onboarding))
    , _stack(new QStackedLayout(this))
    , _main(new MainContent(app, this))
    , _notice(new NoticeBar(this))
{
    _stack->addWidget(_main);
    connect(&_app, &orva::app::OrvaTeskAppState::changed, this, &RootView::_update);
    // The project the wizard hands over may not save; the wizard stays, with the reason over it.
    connect(&_app, &orva::app::OrvaTeskAppState::saveFailed, this, [this](const QString &message) {
        if (!showsOnboarding())
            return;
        _notice->showNotice(message);
        _notice->raise();
    });
    _update();
}

bool RootView::showsOnboarding() const
{
    return _onboarding && _stack->currentWidget() == _onboarding;
}

void RootView::_update()
{
    if (_app.showOnboarding()) {
        if (!_onboarding) {
            _onboarding = _factory ? _factory(_app, this) : _makeWelcomePage();
            _stack->addWidget(_onboarding);
        }
        _stack->setCurrentWidget(_onboarding);
        return;
    }
    _stack->setCurrentWidget(_main);
    if (_onboarding) {
        // The wizard may be inside its own button's click right now.
        _stack->removeWidget(_onboarding);
        _onboarding->hide();
        _onboarding->deleteLater();
        _onboarding = nullptr;
    }
}

QWidget *RootView::_makeWelcomePage()
{
    auto *page = new QWidget(this);
    auto *title = new QLabel(QStringLiteral("Welcome to Orva Tesk"), page);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 15pt;"));
    auto *text = new QLabel(QStringLiteral("Add your first project from the tray menu's \"Add Project...\"."), page);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::smallText)));
    auto *skip = new QPushButton(QStringLiteral("Continue"), page);
    skip->setProperty("role", QStringLiteral("primary"));
    connect(skip, &QPushButton::clicked, this, [this] { orva::core::startDetached(_app.skipOnboarding(), this); });
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 40, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(skip, 0, Qt::AlignRight);
    return page;
}

}  // namespace orva::ui
