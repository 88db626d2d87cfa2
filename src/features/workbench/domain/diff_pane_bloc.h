#pragma once

// The state holder of the diff pane: it loads the diff of one change of a live repository, at
// most one load at a time. A request while a load runs becomes one more pass after it; a result
// that belongs to an older change or mode (the generation moved on) is dropped.

#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/images/image_pair.h"
#include "core/state/feature_bloc.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

namespace quorl {

class ImageService;

struct DiffPaneData {
    std::optional<QString> text;   // the last diff text read
    std::optional<QString> error;  // the sentence of the last failed load
    bool source = false;           // an image change shown as its text diff
    bool loading = true;           // a load for a new change or mode has not ended yet
    // The loaded versions of an image change; the holder owns it and disposes it when it drops it.
    std::shared_ptr<ImagePair> pair;

    DiffPaneData withText(std::optional<QString> value) const;
    DiffPaneData withError(std::optional<QString> value) const;
    DiffPaneData withSource(bool value) const;
    DiffPaneData withLoading(bool value) const;
    DiffPaneData withPair(std::shared_ptr<ImagePair> value) const;

    bool operator==(const DiffPaneData &) const = default;
};

class DiffPaneBloc : public FeatureBloc<DiffPaneData> {
public:
    // images: the app's image service; none: a plain one.
    DiffPaneBloc(RepositoryModel *model, GitChange change, int revision, ImageService *images = nullptr,
                 QObject *parent = nullptr);
    ~DiffPaneBloc() override;

    RepositoryModel *model() const { return _model; }
    const GitChange &change() const { return _change; }
    int revision() const { return _revision; }
    // Whether the change is shown through the image view (an image, source off).
    bool showsImage() const;

    // New inputs: a new model or change id shows the loading state at once and loads; a new
    // revision alone keeps the shown diff until the new one arrives.
    void bind(RepositoryModel *model, GitChange change, int revision);
    // Loads again; returns at once. While a load runs, one more pass follows it.
    void reload();
    // Between an image change's images and its text diff.
    void toggleSource();
    QCoro::Task<> close() override;

    // How many loads have started (for the pane's own tests and benchmarks).
    int loadsStarted() const { return _loadsStarted; }
    bool isRunning() const { return _running; }

    static std::exception_ptr closedError();

private:
    static QCoro::Task<> _passes(QPointer<DiffPaneBloc> self);
    void _publish(DiffPaneData data);
    // Publishes data and disposes the pair it replaces.
    void _publishReplacing(DiffPaneData data);

    ImageService *_images;
    QPointer<RepositoryModel> _model;
    GitChange _change;
    int _revision = 0;
    quint64 _generation = 0;
    bool _running = false;
    bool _again = false;
    int _loadsStarted = 0;
};

}  // namespace quorl
