/*
 * Defers the history panel until a render both shows the history and brings a model; from then on
 * that one panel stays and takes each new value through setInputs. The commit bar gets the same
 * value in its own render, shows the commit's subject and replaces the link widget when the commit
 * id changes. A link press travels back out as commitChosen, and neither widget picks a commit
 * itself.
 */
#include "features/repository/presentation/page_history_area.h"

#include "features/repository/presentation/page_controls.h"
#include "features/workbench/presentation/commit_links.h"
#include "features/workbench/presentation/history_panel.h"
#include "shared/theme/app_theme_builder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

PageHistoryArea::PageHistoryArea(PanelMaker makePanel, QWidget *parent)
    : QFrame(parent), _makePanel(std::move(makePanel))
{
    setObjectName(u"history-area"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
}

void PageHistoryArea::render(const PageHistoryValue &value)
{
    const std::optional<QString> commitId = value.commit ? std::optional<QString>(value.commit->oid) : std::nullopt;
    // Once the panel exists, later values reach it even when shown is false, so it is current when
    // the history is shown again.
    if (value.shown && value.model && !_panel) {
        _panel = _makePanel(value.model, value.ref, commitId, this);
        _layout->addWidget(_panel);
    } else if (_panel) {
        _panel->setInputs(value.model, value.ref, commitId);
    }
}

PageCommitBar::PageCommitBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"selected-commit-bar"_s);
    auto *commitRow = new QHBoxLayout(this);
    commitRow->setContentsMargins(12, 6, 8, 6);
    auto *commitText = new QVBoxLayout;
    commitText->setSpacing(2);
    _subject = new QLabel(this);
    QFont subjectFont = _subject->font();
    subjectFont.setWeight(QFont::DemiBold);
    _subject->setFont(subjectFont);
    // The ignored width hint lets a long subject be cut off instead of widening the bar.
    _subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    commitText->addWidget(_subject);
    _links = new QHBoxLayout;
    commitText->addLayout(_links);
    commitRow->addLayout(commitText, 1);
    _copy = pageIconButton(AppIcon::copy, u"Copy commit ID"_s, this);
    _copy->setObjectName(u"copy-commit-id"_s);
    // The id is read at the click, so the button follows later renders; with no commit it is empty
    // and the clipboard keeps its content.
    connect(_copy, &QToolButton::clicked, this, [this] {
        if (!_commitId.isEmpty())
            QGuiApplication::clipboard()->setText(_commitId);
    });
    commitRow->addWidget(_copy);
}

void PageCommitBar::render(const PageHistoryValue &value)
{
    setPageIcon(_copy, appThemeOf(this)->look.secondaryText);
    _commitId = value.commit ? value.commit->oid : QString();
    if (value.commit)
        _subject->setText(value.commit->subject);
    // The links of the chosen commit, made again for another commit.
    if (_commitId != _linksOf) {
        // Deleting the widget also takes it out of the row, and the pointer must be cleared
        // because no successor is made when there is no commit.
        delete _commitLinks;
        _commitLinks = nullptr;
        _linksOf = _commitId;
        if (value.commit) {
            const QStringList children = value.children ? value.children() : QStringList();
            _commitLinks = new CommitLinks(*value.commit, children, this);
            connect(_commitLinks, &CommitLinks::commitChosen, this, &PageCommitBar::commitChosen);
            _links->addWidget(_commitLinks, 1);
        }
    }
}

}  // namespace quorl
