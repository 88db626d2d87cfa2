/*
 * Builds the fixed panes of a stacked widget once, and afterwards switches between them and
 * refreshes their texts. The constructor makes the home, loading, recovery and agents panes;
 * setWorkbench and setWorkspaceHome add the other two, and each must have been called before
 * render asks for its pane. Button clicks and draft edits leave as signals, while the draft text
 * comes in through showDraft, apart from render.
 */
#include "features/repository/presentation/page_content.h"

#include "shared/kit/small_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// A centred note that says what a pane will hold.
QLabel *pageNote(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(24);
    return label;
}

}  // namespace

PageContent::PageContent(QWidget *parent) : QStackedWidget(parent)
{
    // The first widget added to a stack becomes current, so the home note shows until setWorkbench
    // or render picks another pane.
    _homePane = new QWidget(this);
    auto *homeLayout = new QVBoxLayout(_homePane);
    _homeText = pageNote(u"This page has no repository. Open a repository folder to work in it."_s, _homePane);
    homeLayout->addWidget(_homeText);
    addWidget(_homePane);

    _loadingPane = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(_loadingPane);
    loadingLayout->addStretch(1);
    _loadingText = pageNote(u"Reading the repository…"_s, _loadingPane);
    loadingLayout->addWidget(_loadingText);
    _retryLoading = new QPushButton(u"Retry loading repository"_s, _loadingPane);
    loadingLayout->addWidget(_retryLoading, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    connect(_retryLoading, &QPushButton::clicked, this, &PageContent::retryLoadingRequested);
    addWidget(_loadingPane);

    _recoveryPane = new QWidget(this);
    auto *recoveryLayout = new QVBoxLayout(_recoveryPane);
    recoveryLayout->setContentsMargins(24, 24, 24, 24);
    recoveryLayout->setSpacing(12);
    auto *recoveryTitle = new QLabel(u"Saved work is available"_s, _recoveryPane);
    QFont titleFont = recoveryTitle->font();
    // A base size of 10 points gives a title of 13.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    recoveryTitle->setFont(titleFont);
    recoveryLayout->addWidget(recoveryTitle);
    _recoveryText = new QLabel(_recoveryPane);
    _recoveryText->setWordWrap(true);
    _recoveryText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recoveryLayout->addWidget(_recoveryText);
    // The draft stays readable and editable here while the repository is missing.
    _recoveryDraft = new QPlainTextEdit(_recoveryPane);
    _recoveryDraft->setObjectName(u"recovery-draft"_s);
    // Room for about six lines: with a line spacing of 16 the height is 6 * 16 + 18 = 114 pixels.
    _recoveryDraft->setFixedHeight(_recoveryDraft->fontMetrics().lineSpacing() * 6 + 18);
    auto *draftSlot = new QVBoxLayout;
    recoveryLayout->addLayout(draftSlot);
    draftSlot->addWidget(new LabeledField(u"Saved commit draft"_s, _recoveryDraft, false, _recoveryPane));
    // textChanged also fires when showDraft replaces the text, so draftEdited follows such a call
    // as well as typing.
    connect(_recoveryDraft, &QPlainTextEdit::textChanged, this,
            [this] { Q_EMIT draftEdited(_recoveryDraft->toPlainText()); });
    auto *recoveryButtons = new QHBoxLayout;
    recoveryButtons->setSpacing(8);
    _retryRestoration = new QPushButton(u"Retry original repository"_s, _recoveryPane);
    _retryRestoration->setObjectName(u"retry-restoration"_s);
    connect(_retryRestoration, &QPushButton::clicked, this, &PageContent::retryRestorationRequested);
    // No member is kept, because nothing changes this button after it is made.
    auto *copyDraft = new QPushButton(u"Copy draft"_s, _recoveryPane);
    connect(copyDraft, &QPushButton::clicked, this, &PageContent::copyDraftRequested);
    _openAnother = new QPushButton(u"Open another repository"_s, _recoveryPane);
    recoveryButtons->addWidget(_retryRestoration);
    recoveryButtons->addWidget(copyDraft);
    recoveryButtons->addWidget(_openAnother);
    recoveryButtons->addStretch(1);
    recoveryLayout->addLayout(recoveryButtons);
    recoveryLayout->addStretch(1);
    addWidget(_recoveryPane);

    _agentsPane = new QWidget(this);
    auto *agentsLayout = new QVBoxLayout(_agentsPane);
    agentsLayout->addWidget(pageNote(u"Agent sessions and the activity inbox appear here once they are available; "
                                     u"they are not built yet."_s,
                                     _agentsPane));
    addWidget(_agentsPane);
}

void PageContent::setWorkbench(QWidget *workbench)
{
    _workbench = workbench;
    // Inserting at 0 shifts the indexes of the panes already there, which doesn't matter because
    // render chooses panes by pointer. The stack keeps its current pane on such an insert, so the
    // workbench has to be made current explicitly.
    insertWidget(0, workbench);
    setCurrentWidget(workbench);
}

void PageContent::setWorkspaceHome(QWidget *home)
{
    _workspaceHome = home;
    addWidget(home);
}

void PageContent::showDraft(const QString &text)
{
    // Setting equal text would still reset the cursor and the undo history and fire textChanged.
    // If an edit comes back through showDraft unchanged, the chain ends here.
    if (_recoveryDraft->toPlainText() != text)
        _recoveryDraft->setPlainText(text);
}

void PageContent::render(const PageContentValue &value)
{
    using Pane = PageContentValue::Pane;
    // Just the fields of the chosen pane are applied; the other panes keep what they showed last
    // and are brought up to date when their turn comes.
    switch (value.pane) {
    case Pane::agents:
        setCurrentWidget(_agentsPane);
        break;
    case Pane::recovery:
        _recoveryText->setText(value.recoveryText);
        _retryRestoration->setVisible(value.retryRestorationShown);
        setCurrentWidget(_recoveryPane);
        break;
    case Pane::workspaceHome:
        setCurrentWidget(_workspaceHome);
        break;
    case Pane::home:
        _homeText->setText(value.homeText);
        setCurrentWidget(_homePane);
        break;
    case Pane::loading:
        _loadingText->setText(value.loadingText);
        _retryLoading->setVisible(value.retryLoadingShown);
        setCurrentWidget(_loadingPane);
        break;
    case Pane::workbench:
        setCurrentWidget(_workbench);
        break;
    }
}

}  // namespace quorl
