#pragma once

// The line under the selected commit's subject: its author, id and date, then links to its
// parents and to the children found among the loaded commits.

#include "core/git/git_model.h"

#include <QWidget>

class QToolButton;

namespace quorl {

class CommitLinks : public QWidget {
    Q_OBJECT

public:
    CommitLinks(GitCommit commit, QStringList children, QWidget *parent = nullptr);

    // The texts and link labels in order, as shown ("Ann · 0123456789 · 2026-01-02 03:04", "· Parent",
    // "link:fedcba9876", ...).
    QStringList parts() const { return _parts; }
    QToolButton *link(const QString &id) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 20}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // A link pressed, with the full id of its commit.
    void commitChosen(const QString &id);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void addText(const QString &text);
    void addLink(const QString &id, const QString &relation);
    // Places the items in wrapped rows; returns the height taken.
    int arrange(int width, bool apply) const;

    QList<QWidget *> _items;
    QStringList _parts;
};

}  // namespace quorl
