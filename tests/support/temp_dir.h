#pragma once

#include <QByteArray>
#include <QString>

namespace quorl::test {

// A private temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const QString &prefix = QStringLiteral("quorl-test-"));
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const QString &path() const { return _path; }
    // path() + "/" + relative
    QString file(const QString &relative) const;
    // Writes a file below the folder, making its parent folders; returns its path.
    QString write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;

private:
    QString _path;
};

// Removes a tree without following links, making folders writable first.
void removeTree(const QString &path);

// Copies the tree below from into the folder to (made when missing): files with their bytes and
// modes, folders and links as they stand, links not followed.
void copyTree(const QString &from, const QString &to);

// The permission bits of path itself (links not followed); 0 when nothing stands there.
unsigned modeOf(const QString &path);

}  // namespace quorl::test
