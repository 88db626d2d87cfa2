/*
 * Shows one change of a repository as a text diff or an image comparison, with a spinner or an
 * error in their place when needed. The pane keeps the widgets, while the change and its loaded
 * data live in a DiffPaneBloc that createFeatureBloc() makes from the constructor's arguments.
 * Later changes arrive through setInputs(), and the header's buttons ask the bloc to reload or to
 * switch between image and source. Each render runs buildFeature(), which fills the header from
 * the bloc's change and picks the page of the stacked body from the state.
 */
#include "features/workbench/presentation/diff_pane.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"

#include "app/page/app_services.h"
#include "features/images/presentation/image_review.h"

#include "features/workbench/domain/change_menu.h"
#include "features/workbench/presentation/panel_controls.h"
#include "features/workbench/presentation/text_diff.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

// A change with an old path reads "a.txt to b.txt"; others show just the path.
QString DiffPane::pathText(const GitChange &change)
{
    if (change.oldPath)
        return *change.oldPath + QStringLiteral(" to ") + change.path;
    return change.path;
}

// In a commit the sides are named, as in "Parent 0123456789 to Commit fedcba9876", and an absent
// before side reads "Empty tree". In other scopes the bare labels are used and an absent side on
// either end reads "Not present". The scope's word closes the text in both cases.
QString DiffPane::sidesText(const GitChange &change)
{
    QString sides;
    if (change.scope == ChangeScope::commit) {
        sides = change.beforeAbsent ? QStringLiteral("Empty tree")
                                    : QStringLiteral("Parent ") + GitChange::refLabel(change.beforeRef);
        sides += QStringLiteral(" to Commit ");
        sides += change.afterAbsent ? QStringLiteral("Not present") : GitChange::refLabel(change.afterRef);
    } else {
        sides = change.beforeAbsent ? QStringLiteral("Not present") : GitChange::refLabel(change.beforeRef);
        sides += QStringLiteral(" to ");
        sides += change.afterAbsent ? QStringLiteral("Not present") : GitChange::refLabel(change.afterRef);
    }
    return sides + QStringLiteral(" · ") + scopeWord(change.scope);
}

// The arguments are only stored here, for createFeatureBloc() to use. The connections reach the
// bloc inside their lambdas, at the click, and not while the pane is being built.
DiffPane::DiffPane(RepositoryModel *model, GitChange change, int revision, QWidget *parent)
    : FeatureViewState<DiffPaneData>(parent),
      _initialModel(model),
      _initialChange(std::move(change)),
      _initialRevision(revision)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new HeaderBar(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 8, 8);
    headerRow->setSpacing(8);
    _icon = new QLabel(header);
    _icon->setFixedSize(18, 18);
    headerRow->addWidget(_icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    _path = new QLabel(header);
    _path->setObjectName(QStringLiteral("diff-path"));
    _path->setFont(appTextFont(13, QFont::DemiBold));
    _path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _path->setTextFormat(Qt::PlainText);
    _sides = new QLabel(header);
    _sides->setObjectName(QStringLiteral("diff-sides"));
    _sides->setFont(appTextFont(12));
    _sides->setTextFormat(Qt::PlainText);
    _sides->setMinimumWidth(0);
    // With the Ignored policy a long text does not set the width of the pane; the label takes what
    // the layout gives it. The path gets the same treatment.
    _sides->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(_path);
    lines->addWidget(_sides);
    headerRow->addLayout(lines, 1);
    _source = panelIconButton(header, QStringLiteral("diff-source"), QStringLiteral("Show source diff"));
    _refresh = panelIconButton(header, QStringLiteral("diff-refresh"), QStringLiteral("Refresh diff"));
    headerRow->addWidget(_source, 0, Qt::AlignVCenter);
    headerRow->addWidget(_refresh, 0, Qt::AlignVCenter);
    column->addWidget(header);

    // This warning and its button are made for every change; buildFeature() shows them only in the
    // conflict scope.
    _conflict = new QLabel(
        QStringLiteral("Conflict: resolve the file in your editor, review it, then stage it. Automatic conflict "
                       "resolution is not performed."),
        this);
    _conflict->setWordWrap(true);
    _conflict->setContentsMargins(12, 6, 12, 6);
    _conflict->setFont(appTextFont(12));
    auto *conflictRow = new QHBoxLayout;
    conflictRow->setContentsMargins(0, 0, 12, 0);
    conflictRow->addWidget(_conflict, 1);
    _resolveConflict = new QPushButton(QStringLiteral("Resolve conflict…"), this);
    _resolveConflict->setObjectName(QStringLiteral("diff-resolve-conflict"));
    _resolveConflict->setAutoDefault(false);
    conflictRow->addWidget(_resolveConflict, 0, Qt::AlignVCenter);
    column->addLayout(conflictRow);
    // Reads the change at the click, so after setInputs() the signal carries the change now shown
    // and not the one the pane was made with.
    connect(_resolveConflict, &QPushButton::clicked, this,
            [this] { Q_EMIT resolveConflictRequested(static_cast<const DiffPaneBloc &>(feature()).change()); });

    _body = new QStackedWidget(this);
    _spinnerBox = centredSpinner(_body);
    _spinner = _spinnerBox->findChild<QProgressBar *>();
    _error = new QLabel(_body);
    _error->setObjectName(QStringLiteral("diff-error"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setContentsMargins(24, 24, 24, 24);
    // Starts empty and is filled by buildFeature(). The image review is not among these first
    // pages; it joins the stack when an image is first shown.
    _diff = new TextDiff(QString(), _body);
    _body->addWidget(_spinnerBox);
    _body->addWidget(_error);
    _body->addWidget(_diff);
    column->addWidget(_body, 1);

    connect(_refresh, &QToolButton::clicked, this, [this] { bloc().reload(); });
    connect(_source, &QToolButton::clicked, this, [this] { bloc().toggleSource(); });
}

// The stored initial values are used here alone; from then on the bloc holds the current change.
// Loading is started before the bloc is handed over, so the pane needs no separate call to get its
// first content.
std::unique_ptr<DiffPane::Bloc> DiffPane::createFeatureBloc()
{
    auto bloc = std::make_unique<DiffPaneBloc>(_initialModel, _initialChange, _initialRevision,
                                               AppServicesScope::read(this)->imageService);
    bloc->reload();
    return bloc;
}

void DiffPane::setInputs(RepositoryModel *model, GitChange change, int revision)
{
    // The header takes its texts from the bloc's change and not from the state, so a render is
    // asked for whatever binding does to the state.
    bloc().bind(model, std::move(change), revision);
    requestRender();
}

void DiffPane::setImagePreferences(ImageReviewPreferences *preferences)
{
    // The preferences are not part of the bloc's state either; the render carries them to an image
    // review that is already open.
    _imagePreferences = preferences;
    requestRender();
}

QWidget *DiffPane::currentBody() const { return _body->currentWidget(); }

// Brings all widgets in line with the bloc's change and the state, and can run any number of
// times. The state must carry data, as it is dereferenced at once.
void DiffPane::buildFeature(const State &state)
{
    const DiffPaneBloc &holder = static_cast<const DiffPaneBloc &>(feature());
    const GitChange &change = holder.change();
    const DiffPaneData &data = *state.data();
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());

    _icon->setPixmap(appIcon(change.isImage() ? AppIcon::image : AppIcon::file, secondary).pixmap(18, 18));
    _path->setText(pathText(change));
    // Cut to the label's present width, with 40 as the least, so that a label not yet laid out
    // still gets some text.
    _sides->setText(_sides->fontMetrics().elidedText(sidesText(change), Qt::ElideRight, std::max(40, _sides->width())));
    setAppTooltip(_sides, holder.model() ? holder.model()->repository().path : QString());
    setTextInk(_sides, secondary);
    _source->setVisible(change.isImage());
    // Names the view a click leads to, not the one on screen; the icon below follows the same
    // rule.
    const QString sourceTip = data.source ? QStringLiteral("Show image") : QStringLiteral("Show source diff");
    setAppTooltip(_source, sourceTip);
    _source->setAccessibleName(sourceTip);
    _source->setIcon(appIcon(data.source ? AppIcon::image : AppIcon::code, secondary));
    _refresh->setIcon(appIcon(AppIcon::refresh, secondary));
    _conflict->setVisible(change.scope == ChangeScope::conflict);
    _resolveConflict->setVisible(change.scope == ChangeScope::conflict);
    setTextInk(_conflict, toQColor(StatusColors::ofTheme(theme->theme).warning));

    // The order of these branches sets what wins: loading hides an earlier error or result, and an
    // error hides any content left in the data.
    if (data.loading) {
        _body->setCurrentWidget(_spinnerBox);
    } else if (data.error) {
        _error->setText(*data.error);
        _body->setCurrentWidget(_error);
    } else if (change.isImage() && !data.source && data.pair) {
        ImageReviewInputs inputs;
        inputs.pair = data.pair;
        // The "Parent" and "Commit" prefixes appear in the commit scope only, as in sidesText().
        inputs.beforeLabel = change.scope == ChangeScope::commit
                                 ? QStringLiteral("Parent ") + GitChange::refLabel(change.beforeRef)
                                 : GitChange::refLabel(change.beforeRef);
        inputs.afterLabel = change.scope == ChangeScope::commit
                                ? QStringLiteral("Commit ") + GitChange::refLabel(change.afterRef)
                                : GitChange::refLabel(change.afterRef);
        inputs.preferences = _imagePreferences;
        inputs.showPresence = true;
        inputs.compareEnabled = true;
        // Ties the comparison to the repository's path and the change's id, so the same id in two
        // repositories counts as two images. Without a model the path is empty.
        inputs.imageIdentity = ImageIdentity{holder.model() ? holder.model()->repository().path : QString(), change.id()};
        // Made on the first image and then reused for later ones, so a pane that shows only text
        // never builds it.
        if (!_review) {
            _review = new ImageReview(std::move(inputs), _body);
            _body->addWidget(_review);
        } else {
            // Passes new inputs on only when one of them differs, so a render for another reason
            // leaves the open review alone. showPresence and compareEnabled are not compared
            // because they are set to true each time; an input that can vary has to be added to
            // this test.
            const ImageReviewInputs &shown = _review->inputs();
            if (shown.pair != inputs.pair || shown.preferences != inputs.preferences ||
                shown.imageIdentity != inputs.imageIdentity || shown.beforeLabel != inputs.beforeLabel ||
                shown.afterLabel != inputs.afterLabel)
                _review->setInputs(std::move(inputs));
        }
        _body->setCurrentWidget(_review);
    } else if (change.isImage() && !data.source) {
        // An image whose pair is not there, though nothing is loading or has failed, keeps the
        // spinner; falling through would show it as a text diff.
        _body->setCurrentWidget(_spinnerBox);
    } else {
        // Also reached for an image in source view. The fallback sentence stands in only when
        // there is no text in the data.
        _diff->setText(data.text ? *data.text : QStringLiteral("No textual changes."));
        _body->setCurrentWidget(_diff);
    }
}

}  // namespace quorl
