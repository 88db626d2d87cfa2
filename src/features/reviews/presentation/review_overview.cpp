/*
 * Builds the form for one open request and keeps it in step with the panel record. The constructor
 * creates the fixed controls once; render then updates them from the record and rebuilds the draft
 * and discussion rows only when what they show has changed. Input goes the other way: most buttons
 * hand an action to the run callback, while summary edits, the merge method and draft removal call
 * the bloc directly. Controls are enabled from the busy and unknown-outcome flags, so render has
 * to follow each change of the record.
 */
#include "features/reviews/presentation/review_overview.h"

#include "shared/kit/app_select.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, appThemeOf(parent)->look.divider);
    line->setPalette(palette);
    return line;
}

// Plain text is forced because the text comes from the provider: a label would otherwise detect
// markup and render it.
QLabel *selectable(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel *secondary(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

}  // namespace

ReviewOverview::ReviewOverview(ReviewPanelBloc &bloc, std::function<void(Action)> run, QWidget *parent)
    : QScrollArea(parent), _bloc(&bloc), _run(std::move(run))
{
    setObjectName(u"review-overview"_s);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);

    _description = selectable(QString(), u"review-description"_s, content);
    column->addWidget(_description);
    column->addWidget(divider(content));

    _summary = new QPlainTextEdit(content);
    _summary->setObjectName(u"review-summary"_s);
    _summary->setTabChangesFocus(true);
    // The box is kept between two and six text lines plus 16 pixels; with a line spacing of 15
    // that is 46 to 106.
    const int line = QFontMetrics(_summary->font()).lineSpacing();
    _summary->setMinimumHeight(2 * line + 16);
    _summary->setMaximumHeight(6 * line + 16);
    // Runs on each change of the text, including one made by code, which is why render blocks
    // signals while it fills the box.
    connect(_summary, &QPlainTextEdit::textChanged, this, [this] {
        if (_bloc)
            _bloc->editSummary(_summary->toPlainText());
    });
    column->addWidget(new LabeledField(u"Review summary"_s, _summary, false, content));

    auto *form = new QHBoxLayout;
    form->setSpacing(8);
    _decision = new AppSelect<ReviewDecision>(content);
    _decision->setObjectName(u"review-decision"_s);
    // The choice is copied because the action may run after the referenced value is gone. The
    // lambda is no coroutine itself: it returns the bloc's task, which takes its argument by
    // value, so the captures need not outlive the call.
    _decision->connectChangeRequested(this, [this](const ReviewDecision &decision) {
        const ReviewDecision chosen = decision;
        _run([chosen](ReviewPanelBloc &bloc) { return bloc.chooseDecision(chosen); });
    });
    // Stays off until the first render brings a selected request.
    _decision->setEnabled(false);
    _decision->setFixedWidth(180);
    _decision->setOptions({{ReviewDecision::comment, u"Comment"_s},
                           {ReviewDecision::approve, u"Approve"_s},
                           {ReviewDecision::requestChanges, u"Request changes"_s}});
    form->addWidget(_decision);
    _submit = dialogButton(u"Submit review"_s, u"review-submit"_s, true, content);
    connect(_submit, &QPushButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &bloc) { return bloc.submit(); }); });
    form->addWidget(_submit);
    _startNew = dialogButton(u"Start new review…"_s, u"review-start-new"_s, false, content);
    _startNew->setFlat(true);
    connect(_startNew, &QPushButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &bloc) { return bloc.startNewReview(); }); });
    form->addWidget(_startNew);
    form->addStretch(1);
    column->addLayout(form);

    _gitlabNote = secondary(u"GitLab uses /submit_review requested_changes. Availability and merge blocking depend on "
                            u"the server and project settings."_s,
                            content);
    _gitlabNote->setObjectName(u"review-gitlab-note"_s);
    column->addWidget(_gitlabNote);

    _drafts = new QVBoxLayout;
    _drafts->setSpacing(4);
    column->addLayout(_drafts);
    column->addWidget(divider(content));

    auto *merging = new QHBoxLayout;
    merging->setSpacing(8);
    _method = new AppSelect<QString>(content);
    _method->setObjectName(u"review-method"_s);
    // Goes straight to the bloc rather than through the run callback, as setMethod is a plain
    // setter and not a task.
    _method->connectChangeRequested(this, [this](const QString &method) {
        if (_bloc)
            _bloc->setMethod(method);
    });
    _method->setEnabled(false);
    _method->setFixedWidth(140);
    merging->addWidget(_method);
    _merge = dialogButton(u"Merge…"_s, u"review-merge"_s, false, content);
    connect(_merge, &QPushButton::clicked, this, [this] { _run([](ReviewPanelBloc &bloc) { return bloc.merge(); }); });
    merging->addWidget(_merge);
    merging->addStretch(1);
    column->addLayout(merging);
    _stateLine = secondary(QString(), content);
    _stateLine->setObjectName(u"review-state-line"_s);
    column->addWidget(_stateLine);
    column->addWidget(divider(content));

    _notes = new QVBoxLayout;
    _notes->setSpacing(8);
    column->addLayout(_notes);
    column->addStretch(1);
    // Set last, once the content has its layout, as QScrollArea requires. The scroll area then
    // owns the content, and the row builders reach it through widget().
    setWidget(content);
}

// Brings the controls in line with the record. Without a bloc or a selected request it returns
// early and leaves the old contents standing.
void ReviewOverview::render(const ReviewPanelData &data)
{
    if (!_bloc || !data.selected)
        return;
    ReviewPanelBloc &bloc = *_bloc;
    const ReviewRequest &request = *data.selected;
    // False without a service too, so the GitLab variants below also apply while nothing is
    // connected.
    const bool github = bloc.service() && bloc.service()->identity().provider == CiProvider::github;
    const bool idle = !data.busy;
    // Setting a label's text drops the reader's selection, so an unchanged description is left
    // alone.
    if (_description->text() != request.body)
        _description->setText(request.body);
    // The comparison keeps the cursor and undo history while the user types, since the bloc
    // already holds that text. When the bloc's text differs, the blocker stops textChanged from
    // sending it back as a user edit and saving the drafts again.
    if (_summary->toPlainText() != bloc.summary()) {
        const QSignalBlocker quiet(_summary);
        _summary->setPlainText(bloc.summary());
    }
    // Once the summary has been sent, it and the decision are locked until a new review starts.
    _summary->setEnabled(idle && !data.summarySent);
    _decision->setValue(data.decision);
    _decision->setEnabled(idle && !data.summarySent);
    // A sent summary does not disable this button; an unknown write outcome does, because another
    // submit could publish the same thing twice.
    _submit->setEnabled(idle && !data.unknown && request.open());
    bool anySent = false;
    for (const InlineReviewDraft &draft : data.drafts)
        anySent = anySent || draft.sentId.has_value();
    // Offered as soon as any part of the review has been published, be it the summary or a single
    // draft.
    _startNew->setVisible(data.summarySent || anySent);
    _startNew->setEnabled(idle && !data.unknown);
    _gitlabNote->setVisible(!github && data.decision == ReviewDecision::requestChanges);
    _renderDrafts(data);

    // Merge and squash are listed for either provider; rebase is added for GitHub only.
    std::vector<AppSelectOption<QString>> methods{{u"merge"_s, mergeMethodLabel(u"merge"_s)},
                                                  {u"squash"_s, mergeMethodLabel(u"squash"_s)}};
    if (github)
        methods.push_back({u"rebase"_s, mergeMethodLabel(u"rebase"_s)});
    _method->setOptions(std::move(methods));
    _method->setValue(data.method);
    _method->setEnabled(idle);
    // Needs the provider's mergeable flag in addition to an idle panel and a known write outcome.
    _merge->setEnabled(idle && !data.unknown && request.mergeable);
    _stateLine->setText(reviewStateLine(request));
    _renderNotes(data, github);
}

// Rebuilds the rows only if the drafts or the busy flag differ from the last build, so a render
// caused by something else, such as typing in the summary, leaves them in place. The busy flag
// counts because it decides whether the remove buttons are enabled.
void ReviewOverview::_renderDrafts(const ReviewPanelData &data)
{
    if (_shownDrafts == data.drafts && _draftsBusy == data.busy)
        return;
    _shownDrafts = data.drafts;
    _draftsBusy = data.busy;
    clearLayoutLater(_drafts);
    QWidget *owner = widget();
    for (qsizetype i = 0; i < data.drafts.size(); ++i) {
        const InlineReviewDraft &draft = data.drafts[i];
        auto *row = new QWidget(owner);
        row->setObjectName(u"review-draft:"_s + QString::number(i));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 4, 4, 4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(reviewDraftTitle(draft), row);
        title->setObjectName(u"review-draft-title"_s);
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        QLabel *body = secondary(draft.body, row);
        body->setObjectName(u"review-draft-body"_s);
        texts->addWidget(body);
        line->addLayout(texts, 1);
        // A draft with a sent id is already published, so its row gets no remove button.
        if (!draft.sentId) {
            QToolButton *remove = flatIconButton(u"Remove draft"_s, row);
            remove->setObjectName(u"review-remove-draft:"_s + QString::number(i));
            remove->setIcon(appIcon(AppIcon::deleteItem, appThemeOf(owner)->look.secondaryText));
            remove->setEnabled(!data.busy);
            // Copied, since the reference points into a record that may be replaced before the
            // click. Index and copy travel together: if the list has shifted, the bloc can tell
            // that another draft now sits at that position.
            const InlineReviewDraft expected = draft;
            connect(remove, &QToolButton::clicked, this, [this, i, expected] {
                // The task is started without waiting for it, and without the run callback used by
                // the other buttons.
                if (_bloc)
                    detach(_bloc->removeDraft(i, expected));
            });
            line->addWidget(remove, 0, Qt::AlignTop);
        }
        _drafts->addWidget(row);
    }
}

void ReviewOverview::_renderNotes(const ReviewPanelData &data, bool github)
{
    // These four values are all that the cards depend on. One that is read below but missing here
    // would leave stale cards on screen, so extend this test together with the card contents.
    if (_shownNotes == data.notes && _notesBusy == data.busy && _shownUnknown == data.unknown && _shownGitHub == github)
        return;
    _shownNotes = data.notes;
    _notesBusy = data.busy;
    _shownUnknown = data.unknown;
    _shownGitHub = github;
    clearLayoutLater(_notes);
    QWidget *owner = widget();
    // Replies and resolving are provider writes, so they also wait until an unknown outcome has
    // been acknowledged.
    const bool enabled = !data.busy && !data.unknown;
    const AppThemeRef theme = appThemeOf(owner);
    for (qsizetype i = 0; i < data.notes.size(); ++i) {
        // A copy rather than a reference, because the click handlers below capture the note and
        // run long after this render.
        const ReviewNote note = data.notes[i];
        auto *card = new QFrame(owner);
        card->setObjectName(u"review-note:"_s + QString::number(i));
        card->setFrameShape(QFrame::StyledPanel);
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(6);
        auto *header = new QLabel(reviewNoteHeader(note), card);
        header->setObjectName(u"review-note-header"_s);
        header->setTextFormat(Qt::PlainText);
        QFont bold = header->font();
        bold.setWeight(QFont::DemiBold);
        header->setFont(bold);
        column->addWidget(header);
        column->addWidget(selectable(note.body, u"review-note-body"_s, card));
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        QPushButton *reply = dialogButton(u"Reply…"_s, u"review-reply:"_s + QString::number(i), false, card);
        reply->setEnabled(enabled);
        connect(reply, &QPushButton::clicked, this,
                [this, note] { _run([note](ReviewPanelBloc &bloc) { return bloc.reply(note); }); });
        buttons->addWidget(reply);
        // Resolving is offered outside GitHub and only for notes marked resolvable. The same
        // action serves both directions; the note's current state picks the label, "Reopen…" for a
        // resolved one.
        if (!github && note.resolvable) {
            QPushButton *resolve = dialogButton(note.resolved ? u"Reopen…"_s : u"Resolve…"_s,
                                                u"review-resolve:"_s + QString::number(i), false, card);
            resolve->setEnabled(enabled);
            connect(resolve, &QPushButton::clicked, this,
                    [this, note] { _run([note](ReviewPanelBloc &bloc) { return bloc.resolve(note); }); });
            buttons->addWidget(resolve);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        Q_UNUSED(theme);
        _notes->addWidget(card);
    }
}

}  // namespace quorl
