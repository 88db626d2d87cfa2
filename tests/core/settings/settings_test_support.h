#pragma once

// Small helpers of the settings and workspace tests.

#include "core/state/errors.h"

#include "support/qt_printers.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace quorl::test {

// The sentence of the error of kind E that run throws; fails the test on any other outcome.
template<typename E>
QString messageOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const E &e) {
        if constexpr (requires { e.message.has_value(); })
            return e.message.value_or(QString());
        else
            return e.message;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "another error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace quorl::test

#include <QByteArray>
#include <QList>
#include <QPair>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace quorl::test {

// Makes a folder unwritable for this process while the guard lives. Root passes every permission
// check, so under root the process meanwhile takes the effective identity of "nobody" (for all its
// threads), and the folders above get the search permission that identity needs to reach it.
class ReadOnlyFolder {
public:
    static constexpr uid_t nobody = 65534;

    explicit ReadOnlyFolder(const QString &folder) : _folder(folder.toUtf8())
    {
        _restore.append({_folder, modeOf(_folder)});
        ::chmod(_folder.constData(), 0555);
        if (::geteuid() != 0)
            return;
        for (QByteArray above = parentOf(_folder); !above.isEmpty(); above = parentOf(above)) {
            // The group bits apply too: the effective group stays root's.
            const mode_t mode = modeOf(above);
            if ((mode & (S_IXGRP | S_IXOTH)) != (S_IXGRP | S_IXOTH)) {
                _restore.append({above, mode});
                ::chmod(above.constData(), mode | S_IXGRP | S_IXOTH);
            }
        }
        if (::seteuid(nobody) != 0)
            throw std::runtime_error("seteuid failed");
        _switched = true;
    }
    ~ReadOnlyFolder()
    {
        if (_switched)
            (void)::seteuid(0);
        for (const auto &[path, mode] : _restore)
            ::chmod(path.constData(), mode);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    static mode_t modeOf(const QByteArray &path)
    {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            throw std::runtime_error("stat failed");
        return st.st_mode & 07777;
    }
    static QByteArray parentOf(const QByteArray &path)
    {
        const qsizetype slash = path.lastIndexOf('/');
        return slash <= 0 ? QByteArray() : path.left(slash);
    }

    QByteArray _folder;
    QList<QPair<QByteArray, mode_t>> _restore;
    bool _switched = false;
};

}  // namespace quorl::test
