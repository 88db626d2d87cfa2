#pragma once

// A small dialog over one value: it makes a FeatureBloc from the initial value when it is built,
// calls the builder with (the dialog, the holder, the current data) for every state the holder
// publishes, and closes the holder when destroyed. The builder returns the dialog's content: the
// same widget again (updated in place) or a new one, which replaces the old.

#include "core/platform/async.h"
#include "core/state/feature_bloc.h"
#include "shared/state/frame_pass.h"

#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <type_traits>

namespace quorl {

template<typename T>
class FeatureDialog : public QDialog {
public:
    using Bloc = FeatureBloc<T>;
    using DataPtr = std::shared_ptr<const T>;
    using Builder = std::function<QWidget *(FeatureDialog &dialog, Bloc &bloc, const DataPtr &data)>;

    FeatureDialog(DataPtr initialValue, Builder builder, QWidget *parent = nullptr)
        : QDialog(parent), _builder(std::move(builder)), _feature(std::make_shared<Bloc>(std::move(initialValue)))
    {
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        // The holder's stream, not its mirror: every published state.
        QObject::connect(_feature.get(), &QWBlocBase::published, this, [this] { statePublished(); });
        rebuild();
    }

    template<typename U>
        requires(std::constructible_from<T, U &&> && !std::is_convertible_v<U &&, DataPtr>)
    FeatureDialog(U &&initialValue, Builder builder, QWidget *parent = nullptr)
        : FeatureDialog(std::make_shared<const T>(std::forward<U>(initialValue)), std::move(builder), parent)
    {
    }

    ~FeatureDialog() override
    {
        QObject::disconnect(_feature.get(), nullptr, this, nullptr);
        detach(closeAndRelease(std::move(_feature)));
    }

    Bloc &feature() { return *_feature; }
    QWidget *content() const { return _content; }

protected:
    bool event(QEvent *event) override
    {
        return deliverInFramePass(event, [this](QEvent *e) { return QDialog::event(e); });
    }

private:
    void statePublished()
    {
        if (!inFramePhase()) {
            rebuild();
            return;
        }
        // Published while painting or laying out: build after the current event, from the latest.
        if (_rebuildPending)
            return;
        _rebuildPending = true;
        QMetaObject::invokeMethod(this, [this] {
            if (_rebuildPending)
                rebuild();
        }, Qt::QueuedConnection);
    }

    void rebuild()
    {
        _rebuildPending = false;
        QWidget *next = nullptr;
        {
            FramePhaseScope pass;
            next = _builder(*this, *_feature, _feature->data());
        }
        if (next == _content)
            return;
        if (_content) {
            _layout->removeWidget(_content);
            _content->hide();
            _content->deleteLater();  // its own signal may be what led here
        }
        _content = next;
        if (_content)
            _layout->addWidget(_content);
    }

    static QCoro::Task<> closeAndRelease(std::shared_ptr<Bloc> bloc) { co_await bloc->close(); }

    Builder _builder;
    std::shared_ptr<Bloc> _feature;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _content;
    bool _rebuildPending = false;
};

}  // namespace quorl
