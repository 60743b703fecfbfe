#pragma once

#include <QString>
#include <QStringList>

namespace Bench {

// The number after `name` on the command line, or `fallback` when it is not given.
inline int argValue(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

} // namespace Bench
