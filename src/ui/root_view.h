#pragma once

#include <QWidget>

#include <functional>

class QStackedLayout;

namespace orva::app {
class OrvaTeskAppState;
}

namespace orva::ui {

class MainContent;
class NoticeBar;

// The window's root screen: the onboarding wizard while the controller asks for it, the main
// screen otherwise. A wizard is made fresh each time onboarding begins and dropped when it ends.
class RootView final : public QWidget
{
    Q_OBJECT

public:
    using OnboardingFactory = std::function<QWidget *(orva::app::OrvaTeskAppState &app, QWidget *parent)>;

    // Without a factory a plain welcome page with a way past it stands in for the wizard.
    RootView(orva::app::OrvaTeskAppState &app, OnboardingFactory onboarding, QWidget *parent = nullptr);

    MainContent *mainContent() const { return _main; }
    QWidget *onboarding() const { return _onboarding; }
    bool showsOnboarding() const;
    // Shows over the wizard what the main screen shows in its own notice bar.
    NoticeBar *onboardingNotice() const { return _notice; }

private:
    void _update();
    QWidget *_makeWelcomePage();

    orva::app::OrvaTeskAppState &_app;
    OnboardingFactory _factory;
    QStackedLayout *_stack;
    MainContent *_main;
    NoticeBar *_notice;
    QWidget *_onboarding = nullptr;
};

}  // namespace orva::ui
