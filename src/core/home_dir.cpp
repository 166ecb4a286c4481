#include "core/home_dir.h"

#include <QtGlobal>

namespace orva::core {

QString homeDir()
{
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    if (qEnvironmentVariableIsSet("USERPROFILE"))
        return qEnvironmentVariable("USERPROFILE");
    return {};
}

}  // namespace orva::core
