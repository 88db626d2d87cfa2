/*
 * Loads the content for one change, either diff text or an image pair, and publishes it as
 * successive DiffPaneData values. Requests from bind, toggleSource and reload end in a single
 * _passes loop: _running keeps a second loop from starting, and _again asks the current one for
 * another pass. _generation rises when the subject or view changes, so a result that began under
 * an older number is dropped. The bloc also disposes image pairs that are replaced, arrive late or
 * remain at the end.
 */
#include "features/workbench/domain/diff_pane_bloc.h"

#include "core/git/git_service.h"
#include "core/images/image_service.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"

namespace quorl {

// Like its siblings, returns a changed copy and leaves the current state alone, so several changes
// can be chained and published as one update.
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

DiffPaneData DiffPaneData::withPair(std::shared_ptr<ImagePair> value) const
{
    DiffPaneData copy = *this;
    copy.pair = std::move(value);
    return copy;
}

// Starts no load. A bind that repeats these same values starts none either, so the first load has
// to be requested, for instance with reload.
DiffPaneBloc::DiffPaneBloc(RepositoryModel *model, GitChange change, int revision, ImageService *images,
                           QObject *parent)
    : FeatureBloc<DiffPaneData>(DiffPaneData{}, QWEventConcurrency::sequential, parent),
      _images(images),
      _model(model),
      _change(std::move(change)),
      _revision(revision)
{
}

std::exception_ptr DiffPaneBloc::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The diff pane was closed.")));
}

// With source switched on, an image change takes the text diff branch instead.
bool DiffPaneBloc::showsImage() const { return _change.isImage() && !data()->source; }

DiffPaneBloc::~DiffPaneBloc()
{
    if (data()->pair)
        data()->pair->dispose();
}

void DiffPaneBloc::_publish(DiffPaneData next) { update(std::move(next)); }

// Use this for any state whose pair may differ from the current one. The old pair is disposed only
// after the update, once the state no longer holds it. During closing nothing is published, so a
// newly loaded pair is disposed at once instead.
void DiffPaneBloc::_publishReplacing(DiffPaneData next)
{
    const std::shared_ptr<ImagePair> old = data()->pair;
    if (isClosing()) {
        if (next.pair && next.pair != old)
            next.pair->dispose();
        return;
    }
    update(std::move(next));
    if (old && old != data()->pair)
        old->dispose();
}

void DiffPaneBloc::bind(RepositoryModel *model, GitChange change, int revision)
{
    // Both comparisons must precede the assignments below. A new model or change clears the old
    // content at once; a new revision alone reloads while the old content stays visible.
    const bool isNew = model != _model.data() || change.id() != _change.id();
    const bool needsLoad = isNew || revision != _revision;
    _model = model;
    _change = std::move(change);
    _revision = revision;
    if (isNew) {
        ++_generation;
        _publishReplacing(data()->withLoading(true).withText(std::nullopt).withError(std::nullopt).withPair(nullptr));
    }
    if (needsLoad)
        reload();
}

void DiffPaneBloc::reload()
{
    if (isClosing())
        return;
    // Requests during a load collapse: three reloads while one pass runs cause just one more pass.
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
    // Makes a load still running for the other view stale, so it cannot fill the state after the
    // switch.
    ++_generation;
    _publish(data()->withSource(!data()->source).withLoading(true));
    reload();
}

QCoro::Task<> DiffPaneBloc::close()
{
    // Raised before anything is awaited, so a load that finishes during closing is treated as
    // stale.
    ++_generation;
    if (const std::shared_ptr<ImagePair> pair = data()->pair)
        pair->dispose();
    QCoro::Task<> closing = FeatureBloc<DiffPaneData>::close();
    co_await closing;
}

// The bloc can be destroyed during any await, hence the QPointer, which is tested again before
// members are touched. Model, change and generation are copied first, so a bind during the load
// does not alter the pass under way.
QCoro::Task<> DiffPaneBloc::_passes(QPointer<DiffPaneBloc> self)
{
    while (self && !self->isClosing()) {
        DiffPaneBloc &bloc = *self;
        // Cleared before the inputs are copied, so a reload arriving during the await sets it
        // again and is not lost.
        bloc._again = false;
        const quint64 generation = bloc._generation;
        const QPointer<RepositoryModel> model = bloc._model;
        const GitChange change = bloc._change;
        if (!model || !model->service()) {
            bloc._publish(bloc.data()->withLoading(false).withError(std::nullopt));
        } else if (bloc.showsImage()) {
            ++bloc._loadsStarted;
            // The pair shown now is kept when the versions have not changed.
            const std::shared_ptr<ImagePair> shown = bloc.data()->pair;
            std::optional<QString> known;
            if (shown && !shown->isDisposed())
                known = shown->fingerprint();
            std::shared_ptr<ImagePair> loaded;
            std::exception_ptr failure;
            try {
                // Fallback when no shared service was given; it lives in the coroutine frame, so
                // the reference stays valid across the await.
                ImageService plain;
                ImageService &images = bloc._images ? *bloc._images : plain;
                std::shared_ptr<ImageVersionReader> versions = ImageVersionReader::ofGit(*model->service());
                const GitRepository repository = model->repository();
                QCoro::Task<std::shared_ptr<ImagePair>> loading =
                    images.load(std::move(versions), repository, change, known);
                std::shared_ptr<ImagePair> pair = co_await loading;
                loaded = std::move(pair);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self || self->isClosing() || self->_generation != generation) {
                // Too late to be shown.
                if (loaded)
                    loaded->dispose();
            } else if (failure) {
                // A failed image load drops the pair, whereas a failed text load below leaves the
                // earlier text in the state beside the error.
                self->_publishReplacing(self->data()->withError(describeError(failure)).withLoading(false).withPair(nullptr));
            } else if (loaded) {
                self->_publishReplacing(self->data()->withPair(std::move(loaded)).withLoading(false).withError(std::nullopt));
            } else {
                // No pair and no failure means the known fingerprint still holds, so only the
                // loading and error fields change.
                self->_publish(self->data()->withLoading(false).withError(std::nullopt));
            }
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
            // A stale result leaves the loading flag set. The bind or toggle that raised the
            // generation also called reload, so _again is set and the next pass settles the flag.
            const bool current = !owner.isClosing() && owner._generation == generation;
            if (current && text)
                owner._publish(owner.data()->withText(std::move(text)).withLoading(false).withError(std::nullopt));
            else if (current && failure)
                owner._publish(owner.data()->withError(describeError(failure)).withLoading(false));
        }
        if (!self || !self->_again)
            break;
    }
    // No await lies between the test of _again and this line, so a reload cannot slip in between
    // them and find the loop still marked as running.
    if (self)
        self->_running = false;
}

}  // namespace quorl
