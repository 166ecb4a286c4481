#pragma once

#include "core/result.h"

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

// The newest regular "*.md" file (case-sensitive) directly in `folder` that was modified at most
// 60 whole seconds before `now` (a time in the future counts as new). Among equal times the first
// in name order wins. An empty newest plan is no plan. A missing folder is no plan and no error;
// a plan that cannot be read is an error (a file error naming it).
core::Result<std::optional<PlanFile>> findNewPlan(const QString &folder, const QDateTime &now);

}  // namespace orva::claude
