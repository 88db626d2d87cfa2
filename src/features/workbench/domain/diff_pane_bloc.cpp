#include "features/workbench/domain/diff_pane_bloc.h"

#include "core/git/git_service.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"

namespace quorl {

DiffPaneData DiffPaneData::withText(std::optional<QString> value) const
{
    DiffPaneData copy = *this;
    copy.text = std::move(value);
    return copy;
}

DiffPaneData DiffPaneData::withError(std::optional<QString> value) const
{
    DiffPaneData copy = *this;
    copy.error = std::move(value);
    return copy;
}

DiffPaneData DiffPaneData::withSource(bool value) const
{
    DiffPaneData copy = *this;
    copy.source = value;
    return copy;
}

DiffPaneData DiffPaneData::withLoading(bool value) const
{
    DiffPaneData copy = *this;
    copy.loading = value;
    return copy;
}

DiffPaneBloc::DiffPaneBloc(RepositoryModel *model, GitChange change, int revision, QObject *parent)
    : FeatureBloc<DiffPaneData>(DiffPaneData{}, QWEventConcurrency::sequential, parent),
      _model(model),
      _change(std::move(change)),
      _revision(revision)
{
}

std::exception_ptr DiffPaneBloc::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The diff pane was closed.")));
}

bool DiffPaneBloc::showsImage() const { return _change.isImage() && !data()->source; }

void DiffPaneBloc::_publish(DiffPaneData next) { update(std::move(next)); }

void DiffPaneBloc::bind(RepositoryModel *model, GitChange change, int revision)
{
    const bool isNew = model != _model.data() || change.id() != _change.id();
    const bool needsLoad = isNew || revision != _revision;
    _model = model;
    _change = std::move(change);
    _revision = revision;
    if (isNew) {
        ++_generation;
        _publish(data()->withLoading(true).withText(std::nullopt).withError(std::nullopt));
    }
    if (needsLoad)
        reload();
}

void DiffPaneBloc::reload()
{
    if (isClosing())
        return;
    if (_running) {
        _again = true;
        return;
    }
    _running = true;
    detach(_passes(QPointer<DiffPaneBloc>(this)));
}

void DiffPaneBloc::toggleSource()
{
    if (isClosing())
        return;
    ++_generation;
    _publish(data()->withSource(!data()->source).withLoading(true));
    reload();
}

QCoro::Task<> DiffPaneBloc::close()
{
    ++_generation;
    QCoro::Task<> closing = FeatureBloc<DiffPaneData>::close();
    co_await closing;
}

QCoro::Task<> DiffPaneBloc::_passes(QPointer<DiffPaneBloc> self)
{
    while (self && !self->isClosing()) {
        DiffPaneBloc &bloc = *self;
        bloc._again = false;
        const quint64 generation = bloc._generation;
        const QPointer<RepositoryModel> model = bloc._model;
        const GitChange change = bloc._change;
        if (bloc.showsImage() || !model || !model->service()) {
            // Images have no view of their own here yet: the pane shows its placeholder.
            bloc._publish(bloc.data()->withLoading(false).withError(std::nullopt));
        } else {
            ++bloc._loadsStarted;
            std::optional<QString> text;
            std::exception_ptr failure;
            try {
                GitService *service = model->service();
                const GitRepository repository = model->repository();
                QCoro::Task<QString> reading = service->diff(repository, change);
                QString read = co_await reading;
                text = std::move(read);
            } catch (...) {
                failure = std::current_exception();
            }
            DiffPaneBloc &owner = requireOwner(self);
            const bool current = !owner.isClosing() && owner._generation == generation;
            if (current && text)
                owner._publish(owner.data()->withText(std::move(text)).withLoading(false).withError(std::nullopt));
            else if (current && failure)
                owner._publish(owner.data()->withError(describeError(failure)).withLoading(false));
        }
        if (!self || !self->_again)
            break;
    }
    if (self)
        self->_running = false;
}

}  // namespace quorl
