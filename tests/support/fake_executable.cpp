/*
 * Writes a shell script that tests can run in place of a real program, replacing an existing file
 * of that name.
 */
#include "support/fake_executable.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace quorl::test {

QString makeFakeExecutable(const QString &folder, const QString &name, const QString &body)
{
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("could not write " + path.toStdString());
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    file.write("\n");
    file.close();
    // A newly written file lacks the execute bits, without which the script could not be started.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    return path;
}

}  // namespace quorl::test
