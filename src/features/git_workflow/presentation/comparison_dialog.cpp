/*
 * Shows a list of changed files in a select and the diff of the chosen one below it. The select
 * reports an id, the constructor's handler finds the matching change and gives it to the bloc, and
 * the bloc's publish runs _render, which updates the select and replaces the pane. With nothing
 * selected at the start, a plain label takes the place of both. openComparisonDialog shows a
 * dialog built by its caller, waits for it to close and then schedules its deletion.
 */
#include "features/git_workflow/presentation/comparison_dialog.h"

#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "features/workbench/presentation/diff_pane.h"
#include "shared/kit/app_select.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

// The bloc is built from the member _changes, since the parameter has been moved from by then;
// _changes therefore has to stay declared before _bloc. The read count is taken once, 0 without a
// model, and given to each pane made later, so all panes of one dialog carry the same revision.
ComparisonDialog::ComparisonDialog(RepositoryModel *model, QList<GitChange> changes, QWidget *parent)
    : QDialog(parent), _model(model), _changes(std::move(changes)),
      _bloc(std::make_shared<ComparisonDialogBloc>(_changes)), _revision(model ? model->readCount() : 0)
{
    setObjectName(u"comparison-dialog"_s);
    setModal(true);
    resize(1100, 720);
    setWindowTitle(titleText(_changes.size()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    _title = new QLabel(titleText(_changes.size()), this);
    _title->setObjectName(u"comparison-title"_s);
    _title->setFont(appTextFont(17, QFont::DemiBold));
    header->addWidget(_title, 1);
    _close = flatIconButton(u"Close"_s, this);
    _close->setObjectName(u"comparison-close"_s);
    _close->setIcon(appIcon(AppIcon::close, toQColor(appThemeOf(parent)->tokens().secondaryTextColor())));
    connect(_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(_close);
    column->addLayout(header);

    // Returning here leaves _files, _diffSlot and _diff null and the bloc unconnected, so code
    // using the accessors has to expect null.
    if (!_bloc->data()->selected) {
        _empty = new QLabel(u"No differences."_s, this);
        _empty->setObjectName(u"comparison-empty"_s);
        _empty->setAlignment(Qt::AlignCenter);
        column->addWidget(_empty, 1);
        return;
    }
    _files = new AppSelect<QString>(this);
    _files->setObjectName(u"comparison-files"_s);
    std::vector<AppSelectOption<QString>> options;
    options.reserve(std::size_t(_changes.size()));
    for (const GitChange &change : std::as_const(_changes)) {
        AppSelectOption<QString> option;
        option.value = change.id();
        option.label = optionLabel(change);
        option.key = change.id();
        options.push_back(std::move(option));
    }
    _files->setOptions(std::move(options));
    // The select carries ids only, so the full change is looked up again. An id that is not in the
    // list changes nothing.
    _files->connectChangeRequested(this, [this](const QString &id) {
        for (const GitChange &change : std::as_const(_changes)) {
            if (change.id() == id) {
                _bloc->select(change);
                return;
            }
        }
    });
    column->addWidget(_files);
    _diffSlot = new QVBoxLayout;
    _diffSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_diffSlot, 1);
    connect(_bloc.get(), &QWBlocBase::published, this, [this] { _render(); });
    // The first selection is already in the bloc, so it is drawn here without waiting for a
    // publish.
    _render();
}

ComparisonDialog::~ComparisonDialog()
{
    QObject::disconnect(_bloc.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<ComparisonDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    // Ownership moves into the coroutine's frame, which holds the bloc until its close is done.
    detach(closing(std::move(_bloc)));
}

QString ComparisonDialog::titleText(qsizetype count)
{
    return u"Compare · "_s + QString::number(count) + u" changed files"_s;
}

QString ComparisonDialog::optionLabel(const GitChange &change)
{
    // A change from a.txt to b.txt reads "a.txt → b.txt"; without an old path it is just "b.txt".
    return change.oldPath ? *change.oldPath + u" → "_s + change.path : change.path;
}

void ComparisonDialog::_render()
{
    const std::optional<GitChange> &selected = _bloc->data()->selected;
    if (!selected || !_files)
        return;
    // Done before the early return, so the select follows the bloc even when the pane stays.
    _files->setValue(selected->id());
    // The pane is made again for another file.
    if (selected->id() == _diffOf || !_model)
        return;
    // Deleting the widget also takes it out of the layout, so the slot holds one pane at a time.
    // The first time round the pointer is null and this does nothing.
    delete _diff;
    _diffOf = selected->id();
    _diff = new DiffPane(_model, *selected, _revision, this);
    _diff->setObjectName(u"comparison-diff"_s);
    _diffSlot->addWidget(_diff);
}

QCoro::Task<> openComparisonDialog(QPointer<ComparisonDialog> dialog)
{
    if (!dialog)
        co_return;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    if (dialog)
        dialog->deleteLater();
}

}  // namespace quorl
