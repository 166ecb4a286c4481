#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace orva::claude {

// The folder where the CLI writes its plans in plan mode: <home>/.claude/plans. Shared by all
// projects.
QString plansFolder();

struct PlanFile
{
    QString name;  // without its folder
    QString text;
};

struct PlanSearch
{
    std::optional<PlanFile> plan;
    std::optional<QString> error;  // why the search ended early; `plan` is then none
};

// The newest regular "*.md" file (case-sensitive) directly in `folder` that was modified at most
// 60 whole seconds before `now` (a time in the future counts as new). Among equal times the first
// in name order wins. An empty newest plan is no plan. A missing folder is no plan and no error.
PlanSearch findNewPlan(const QString &folder, const QDateTime &now);

}  // namespace orva::claude
