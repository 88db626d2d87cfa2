/*
 * Links two messengers in one process so that each can send messages on named channels to the
 * other, and gives views integer ids. send() queues the delivery on the peer and later the answer
 * on the sender, so neither a handler nor a reply callback runs inside send(). A message that
 * finds no peer or no handler is answered with an empty byte array. DesktopEmbedding owns one
 * connected pair and a view registry.
 */
#include "core/platform/desktop_embedding.h"

#include "core/platform/async.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

using namespace Qt::StringLiterals;

namespace quorl {

BinaryMessenger::BinaryMessenger(QObject *parent) : QObject(parent) {}

void BinaryMessenger::setMessageHandler(const QString &channel, Handler handler)
{
    // An empty handler unregisters the channel.
    if (handler)
        _handlers.insert(channel, std::move(handler));
    else
        _handlers.remove(channel);
}

bool BinaryMessenger::hasMessageHandler(const QString &channel) const { return _handlers.contains(channel); }

void BinaryMessenger::connect(BinaryMessenger &first, BinaryMessenger &second)
{
    first._peer = &second;
    second._peer = &first;
}

void BinaryMessenger::send(const QString &channel, QByteArray message, Reply onReply)
{
    QPointer<BinaryMessenger> sender = this;
    // Shared by all copies of reply, so only the first answer counts, whichever copy gives it.
    auto answered = std::make_shared<bool>(false);
    Reply reply = [sender, answered, onReply = std::move(onReply)](QByteArray answer) {
        if (*answered)
            return;
        *answered = true;
        if (!sender || !onReply)
            return;
        QMetaObject::invokeMethod(
            sender.data(),
            [sender, onReply, answer = std::move(answer)]() {
                if (sender)
                    onReply(answer);
            },
            Qt::QueuedConnection);
    };
    QPointer<BinaryMessenger> peer = _peer;
    if (!peer) {
        // Nobody at the other end: the message goes unhandled.
        QMetaObject::invokeMethod(
            this, [reply]() { reply({}); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        peer.data(),
        [peer, channel, message = std::move(message), reply]() mutable {
            if (peer)
                peer->deliver(channel, std::move(message), reply);
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::deliver(const QString &channel, QByteArray message, Reply reply)
{
    const auto found = _handlers.constFind(channel);
    if (found == _handlers.constEnd()) {
        reply({});
        return;
    }
    // A copy: the handler may replace itself while it runs.
    const Handler handler = *found;
    handler(std::move(message), std::move(reply));
}

QCoro::Task<QByteArray> BinaryMessenger::request(QString channel, QByteArray message)
{
    Completer<QByteArray> completer;
    auto future = completer.future();
    // The task finishes when the handler calls its reply; an empty answer can also mean that no
    // handler was there.
    send(channel, std::move(message), [completer](QByteArray answer) mutable { completer.complete(std::move(answer)); });
    co_return co_await future;
}

ViewRegistry::ViewRegistry(QObject *parent) : QObject(parent) {}

qint64 ViewRegistry::add(QObject *view)
{
    // Ids only go up, so one that was removed is not handed out again.
    const qint64 id = _next++;
    _entries.append(Entry{id, view});
    if (view) {
        // After an explicit remove(id) this later call finds nothing, and removed is not emitted
        // twice.
        QObject::connect(view, &QObject::destroyed, this, [this, id]() { remove(id); });
    }
    emit added(id);
    return id;
}

void ViewRegistry::remove(qint64 viewId)
{
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].id == viewId) {
            _entries.removeAt(i);
            emit removed(viewId);
            return;
        }
    }
}

QObject *ViewRegistry::find(qint64 viewId) const
{
    for (const auto &entry : _entries) {
        if (entry.id == viewId)
            return entry.view.data();
    }
    return nullptr;
}

QList<qint64> ViewRegistry::ids() const
{
    QList<qint64> result;
    for (const auto &entry : _entries) {
        // A view added as null has an id for which find() returns null; it is left out here.
        if (entry.view)
            result.append(entry.id);
    }
    return result;
}

DesktopEmbedding::DesktopEmbedding(QObject *parent)
    : QObject(parent), _app(new BinaryMessenger(this)), _host(new BinaryMessenger(this)), _views(new ViewRegistry(this))
{
    _app->setObjectName(u"app"_s);
    _host->setObjectName(u"host"_s);
    BinaryMessenger::connect(*_app, *_host);
}

DesktopEmbedding &DesktopEmbedding::instance()
{
    // The QPointer turns null when the application object deletes the embedding, its child; the
    // next call then builds a new one.
    static QPointer<DesktopEmbedding> embedding;
    if (!embedding)
        embedding = new DesktopEmbedding(QCoreApplication::instance());
    return *embedding;
}

}  // namespace quorl
