#pragma once

// Runs the change list's repository actions one at a time: stage, unstage and discard inside the
// model's operate (busy meanwhile, a fresh read afterwards), opening and revealing working files.
// An action asked for while another runs is dropped; a failure becomes one sentence for the page.

#include "core/git/git_model.h"
#include "core/git/repository_model.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace quorl {

// Asks whether to discard the changes: true only when "Discard changes" was chosen.
QCoro::Task<bool> confirmDiscardChanges(QWidget *parent, QList<GitChange> changes, bool backupsEnabled);
// The confirmation's title: "Discard changes in 2 files?".
QString discardTitle(qsizetype count);

class ChangeActionRunner : public QObject {
    Q_OBJECT

public:
    // dialogs: the widget the confirmation opens over. backupsEnabled: whether a recovery backup
    // will be taken.
    ChangeActionRunner(RepositoryModel *model, QWidget *dialogs, std::function<bool()> backupsEnabled,
                       QObject *parent = nullptr);

    bool working() const { return _working; }

    void stage(QList<GitChange> changes);
    void unstage(QList<GitChange> changes);
    void discard(QList<GitChange> changes);
    void openFile(QString path);
    void reveal(QString path);
    // Runs action unless one runs already.
    void run(std::function<QCoro::Task<>()> action);
    // The page's own runner: when set, stage, unstage and discard run through it, so that the
    // page's busy state, menus and message follow them.
    using Runner = std::function<QCoro::Task<>(std::function<QCoro::Task<>()>)>;
    void setRepositoryRunner(Runner runner) { _repositoryRunner = std::move(runner); }

    static std::exception_ptr closedError();

Q_SIGNALS:
    void workingChanged(bool working);
    // The page's message: a failure's sentence, or none when an action starts.
    void reported(std::optional<QString> sentence);

private:
    using ChangeStep = QCoro::Task<> (*)(QPointer<RepositoryModel>, QList<GitChange>);
    // The step over the changes inside the model's operate, as one action of the runner.
    void operateOn(QList<GitChange> changes, ChangeStep step);
    // A repository-changing action: through the page's runner when there is one.
    void runChange(std::function<QCoro::Task<>()> action);

    QPointer<RepositoryModel> _model;
    QPointer<QWidget> _dialogs;
    std::function<bool()> _backupsEnabled;
    Runner _repositoryRunner;
    bool _working = false;
};

}  // namespace quorl
