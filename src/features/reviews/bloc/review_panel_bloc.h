#pragma once

// The commands of the "Pull / merge requests" panel: connecting a linked provider account to the
// repository, listing and opening requests, keeping the open request's unpublished review in the
// window archive, guarding every provider write, and submitting, merging, replying and resolving.
// The panel renders the record and forwards input; dialogs come through the hooks.

#include "core/ci/ci_reader.h"
#include "core/reviews/review_service.h"
#include "core/state/feature_bloc.h"
#include "features/reviews/bloc/review_panel_data.h"

#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class GitWorkspace;
class WindowBloc;
struct AccountProfile;

struct ReviewPanelHooks {
    // Verifies the account against the remote; none: ciReaderFactory() with its defaults.
    CiReaderFactory readerFactory;
    // The service of a verified identity; none: a ReviewService with its defaults.
    std::function<std::unique_ptr<ReviewService>(CiIdentity, QString token)> serviceFactory;
    // A yes-or-no question with "Cancel" and "Confirm".
    std::function<QCoro::Task<bool>(QString title, QString detail)> confirm;
    // The destructive question before a draft goes.
    std::function<QCoro::Task<bool>(QString title, QString message)> confirmRemove;
    // The review text dialog: the text as typed, or none.
    std::function<QCoro::Task<std::optional<QString>>(QString title)> compose;
    // True when an action starts, false when it ends and when the panel goes.
    std::function<void(bool)> onBusy;
};

class ReviewPanelBloc : public FeatureBloc<ReviewPanelData> {
public:
    static inline const QString prepareFailed =
        QStringLiteral("Enter a repository URL and choose a connected account.");
    static inline const QString notLinked = QStringLiteral(
        "Choose a linked account matching the repository host and provider. Connect accounts in Pipelines.");
    static inline const QString tokenMissing = QStringLiteral("Token missing. Reconnect the account in Pipelines.");
    static inline const QString connectionChanged =
        QStringLiteral("Connection changed. Verify the account again. Your drafts are saved.");
    static inline const QString pendingWrite =
        QStringLiteral("Check the current discussions and provider outcome before retrying.");
    static inline const QString pendingFirst = QStringLiteral("Check the pending write outcome first.");
    static inline const QString closedUnsaved =
        QStringLiteral("Could not save review drafts. They stay with this window and are saved with it once the window "
                       "archive can be written.");

    ReviewPanelBloc(WindowBloc *page, ReviewPanelHooks hooks);
    ~ReviewPanelBloc() override;

    const ReviewPanelData &value() const { return *data(); }
    ReviewService *service() const { return _service.get(); }
    GitWorkspace *store() const;
    // The linked GitHub and GitLab accounts of the window's workspace, in the store's order.
    QList<AccountProfile> accounts() const;
    // The draft key of the open request; empty without one.
    QString key() const;

    // The three texts of the panel.
    const QString &repositoryUrl() const { return _repositoryUrl; }
    const QString &query() const { return _query; }
    const QString &summary() const { return _summary; }
    void setRepositoryUrl(QString text);
    void setQuery(QString text);
    // Keeps the typed summary and saves the drafts at once, outside run.
    void editSummary(QString text);
    void setAccount(QString id);
    void setMethod(QString method);
    void chooseFile(const QString &path);

    // Fills the account and the repository URL; never connects.
    QCoro::Task<> prepare();
    // One command at a time, with the busy flag and the issue.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);

    QCoro::Task<> connectAccount();
    QCoro::Task<> loadRequests(bool more = false);
    QCoro::Task<> open(ReviewRequest request);
    QCoro::Task<> loadFiles(bool more = false);
    QCoro::Task<> saveDraft();
    QCoro::Task<> write(std::function<QCoro::Task<>()> action);
    QCoro::Task<bool> confirm(QString title, QString detail);
    QCoro::Task<std::optional<QString>> compose(QString title);
    QCoro::Task<> addComment(ReviewLine line);
    // The draft at index, when it is still expected there.
    QCoro::Task<> removeDraft(qsizetype index, InlineReviewDraft expected);
    QCoro::Task<> startNewReview();
    void stepImage(int step);
    QCoro::Task<> submit();

    // Screen actions, each one command.
    QCoro::Task<> chooseFilter(QString filter);
    QCoro::Task<> chooseDecision(ReviewDecision decision);
    QCoro::Task<> back();
    QCoro::Task<> acknowledge();
    QCoro::Task<> merge();
    QCoro::Task<> reply(ReviewNote note);
    QCoro::Task<> resolve(ReviewNote note);
    // Saves the drafts, then true when the panel may close; none when it must stay (busy). The
    // notice tells what became of drafts that could not be saved.
    QCoro::Task<std::optional<bool>> close(std::optional<QString> *notice);

    // Stops for good: listeners go, the service closes, onBusy(false).
    void shutDown();

private:
    // One provider write, then the request's discussions read again.
    QCoro::Task<> _writeThenReadNotes(ReviewService *service, ReviewRequest request,
                                      std::function<QCoro::Task<>()> action);
    bool _alive() const { return !_shut && !isClosing(); }
    void _set(ReviewPanelData next);
    template<typename F>
    void _edit(F change)
    {
        ReviewPanelData next = value();
        change(next);
        _set(std::move(next));
    }
    void _accountChanged();
    void _credentialsChanged();
    void _invalidate();
    std::optional<AccountProfile> _profile() const;
    bool _linked(const QString &accountId) const;
    void _busy(bool busy);

    QPointer<WindowBloc> _page;
    QPointer<GitWorkspace> _workspace;
    ReviewPanelHooks _hooks;
    std::unique_ptr<ReviewService> _service;
    QString _repositoryUrl;
    QString _query;
    QString _summary;
    QMetaObject::Connection _workspaceWatch;
    QMetaObject::Connection _credentialsWatch;
    bool _shut = false;
};

}  // namespace quorl
