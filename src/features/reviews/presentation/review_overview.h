#pragma once

// The Review tab of an open request: its description, the review form (summary, decision, submit,
// start of a new review), the inline drafts, the merge controls with the state line, and the
// discussions with reply and, on GitLab, resolve and reopen.

#include "features/reviews/bloc/review_panel_bloc.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quorl {

template<typename T>
class AppSelect;

class ReviewOverview : public QScrollArea {
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>(ReviewPanelBloc &)>;

    // run starts one panel command.
    ReviewOverview(ReviewPanelBloc &bloc, std::function<void(Action)> run, QWidget *parent = nullptr);

    void render(const ReviewPanelData &data);
    QPlainTextEdit *summaryField() const { return _summary; }

private:
    void _renderDrafts(const ReviewPanelData &data);
    void _renderNotes(const ReviewPanelData &data, bool github);

    QPointer<ReviewPanelBloc> _bloc;
    std::function<void(Action)> _run;
    QLabel *_description = nullptr;
    QPlainTextEdit *_summary = nullptr;
    AppSelect<ReviewDecision> *_decision = nullptr;
    QPushButton *_submit = nullptr;
    QPushButton *_startNew = nullptr;
    QLabel *_gitlabNote = nullptr;
    QVBoxLayout *_drafts = nullptr;
    AppSelect<QString> *_method = nullptr;
    QPushButton *_merge = nullptr;
    QLabel *_stateLine = nullptr;
    QVBoxLayout *_notes = nullptr;
    std::optional<QList<InlineReviewDraft>> _shownDrafts;
    std::optional<QList<ReviewNote>> _shownNotes;
    bool _draftsBusy = false;
    bool _notesBusy = false;
    bool _shownUnknown = false;
    bool _shownGitHub = false;
};

}  // namespace quorl
