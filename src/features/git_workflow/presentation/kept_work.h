#pragma once

// KeptWork: the work that exists only in this clone (what a fresh clone from the remote would not
// bring back), as the make-lighter dialog lists it before a conversion, and as it confirms it,
// entry by entry, after one. It renders one LocalWork value and holds no state.

#include "core/workflows/local_work.h"
#include "shared/theme/app_icons.h"

#include <QFrame>
#include <QList>
#include <QString>

namespace quorl {

struct KeptWorkEntry {
    QString detail;  // empty for none
    AppIcon icon = AppIcon::info;
    QString title;

    bool operator==(const KeptWorkEntry &) const = default;
};

// "1 commit", "3 commits".
QString keptCommits(qint64 count);
// The rows of the panel, in the order of the kinds: local branches, branches deleted on the
// server, tags, stashes, worktrees and recovery copies; at most four of each listed kind, then
// one entry that counts the rest.
QList<KeptWorkEntry> keptWorkEntries(const LocalWork &work, const QString &remote);
// The header: all on the remote, checked and kept, or only in this clone.
QString keptWorkTitle(const LocalWork &work, const QString &remote, bool checked);

class KeptWork : public QFrame {
    Q_OBJECT

public:
    KeptWork(LocalWork work, QString remote, bool checked, QWidget *parent = nullptr);

    const QList<KeptWorkEntry> &entries() const { return _entries; }

private:
    QList<KeptWorkEntry> _entries;
};

}  // namespace quorl
