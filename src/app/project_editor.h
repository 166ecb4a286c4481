#pragma once

#include "core/settings.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace orva::app {

class OrvaTeskAppState;

// The controller's project form and the operations that change the project list: adding,
// editing and deleting a project, and the project the onboarding ends with. Each change is
// saved first; one the file refused leaves the form open and everything else as the file has
// it. Owned by the controller, which redraws the screens.
class ProjectEditor final
{
public:
    explicit ProjectEditor(OrvaTeskAppState &app) : _app(app) { }
    ProjectEditor(const ProjectEditor &) = delete;
    ProjectEditor &operator=(const ProjectEditor &) = delete;

    // The project the form shows: an empty one while adding; none while the form is closed.
    const std::optional<orva::core::ProjectConfig> &editingProject() const { return _editing; }

    QCoro::Task<> showAddProjectDialog();
    // Asks first when the project's bot is running, and stops it when the user agrees.
    QCoro::Task<> showEditProjectDialog(orva::core::ProjectConfig project);
    // oldName is empty for a new project.
    QCoro::Task<> saveProject(orva::core::ProjectConfig project, QString oldName);
    QCoro::Task<> deleteProject(QString name);
    void cancelEditProject();
    // Closes the form without a redraw, for another section taking its place.
    void closeForm() { _editing.reset(); }
    // Saves the onboarding's project, then starts its bot with the window at its normal size.
    QCoro::Task<> completeOnboarding(orva::core::ProjectConfig project);

private:
    OrvaTeskAppState &_app;
    std::optional<orva::core::ProjectConfig> _editing;
};

}  // namespace orva::app
