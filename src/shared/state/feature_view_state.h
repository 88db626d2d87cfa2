#pragma once

// The base of every screen that owns a FeatureBloc: it makes the holder on insertion (the first
// turn of the event loop after construction, or earlier when shown or when feature() is read),
// renders its child widgets from the holder's state whenever the state mirror changes, and closes
// the holder when destroyed.

#include "core/platform/async.h"
#include "core/state/feature_bloc.h"
#include "shared/state/frame_pass.h"

#include <QMetaObject>
#include <QWidget>

#include <memory>

namespace quorl {

template<typename T>
class FeatureViewState : public QWidget {
public:
    using Bloc = FeatureBloc<T>;
    using State = FeatureState<T>;

    explicit FeatureViewState(QWidget *parent = nullptr, Qt::WindowFlags flags = {}) : QWidget(parent, flags)
    {
        // After the subclass is constructed: createFeatureBloc is virtual.
        QMetaObject::invokeMethod(this, [this] { feature(); }, Qt::QueuedConnection);
    }

    ~FeatureViewState() override
    {
        if (!_feature)
            return;
        QObject::disconnect(&_feature->mirror(), nullptr, this, nullptr);
        // Not awaited; the holder lives until its closing ends.
        detach(closeAndRelease(std::move(_feature)));
    }

    // The screen's holder: made by createFeatureBloc on first use, kept for the view's lifetime.
    Bloc &feature()
    {
        if (!_feature) {
            _feature = std::shared_ptr<Bloc>(createFeatureBloc());
            QObject::connect(&_feature->mirror(), &FeatureMirrorBase::changed, this, [this] { requestRender(); });
            requestRender();
        }
        return *_feature;
    }
    bool hasFeature() const { return _feature != nullptr; }

    // Renders on a later turn of the event loop, once however often this is asked; for reasons of
    // the view's own (a theme change, say).
    void requestRender()
    {
        if (_renderPending)
            return;
        _renderPending = true;
        QMetaObject::invokeMethod(this, [this] {
            if (_renderPending)
                render();
        }, Qt::QueuedConnection);
    }

    // Renders now, from the holder's current state.
    void render()
    {
        _renderPending = false;
        Bloc &bloc = feature();
        FramePhaseScope pass;
        buildFeature(bloc.state());
    }

protected:
    // Makes the screen's holder, normally over the screen's initial data record.
    virtual std::unique_ptr<Bloc> createFeatureBloc() = 0;
    // Brings the child widgets up to date with state.
    virtual void buildFeature(const State &state) = 0;

    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange && parentWidget())
            feature();
        if (event->type() == QEvent::Polish) {
            // Before the first paint: the view shows its state from the start.
            feature();
            if (_renderPending)
                render();
        }
        return deliverInFramePass(event, [this](QEvent *e) { return QWidget::event(e); });
    }

private:
    static QCoro::Task<> closeAndRelease(std::shared_ptr<Bloc> bloc) { co_await bloc->close(); }

    std::shared_ptr<Bloc> _feature;
    bool _renderPending = false;
};

}  // namespace quorl
