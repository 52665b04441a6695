// The interpreter that reads back what the tests write.
#pragma once

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

// Debian's own Python first: it holds the readers .ci/install-deps installs (icalendar, vobject,
// tinycss2). A python3 found first on PATH may be a version manager's shim, another interpreter
// without them, started through a chain of shell scripts that costs a second and more a call on a
// busy machine.
inline QString TestPython()
{
    const QFileInfo system(QStringLiteral("/usr/bin/python3"));
    if (system.isExecutable())
        return system.filePath();
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}
