#pragma once

// The toolkit's desktop embedding as the app and the native host see it inside one process: two
// connected messengers (the app's end and the host's end) that carry named channel messages as
// bytes, and the registry of the windows' view ids.
//
// Every message and every reply is delivered asynchronously, on a later turn of the event loop of
// the receiving messenger's thread (the main thread). A message to a channel without a handler is
// answered with an empty reply, which the method codec reads as not-implemented.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace quorl {

class BinaryMessenger : public QObject {
    Q_OBJECT

public:
    // The answer to a message; empty means the receiver did not handle it. Only the first call of a
    // reply function counts.
    using Reply = std::function<void(QByteArray reply)>;
    using Handler = std::function<void(QByteArray message, Reply reply)>;

    explicit BinaryMessenger(QObject *parent = nullptr);

    // Installs (or, with an empty handler, removes) the handler of channel on this end.
    void setMessageHandler(const QString &channel, Handler handler);
    bool hasMessageHandler(const QString &channel) const;

    // Sends message to the other end's handler of channel. onReply runs once on this messenger's
    // thread when the answer comes; never when this messenger is gone by then.
    void send(const QString &channel, QByteArray message, Reply onReply = {});
    // Sends and awaits the reply.
    QCoro::Task<QByteArray> request(QString channel, QByteArray message);

    // Connects two ends; each one's messages go to the other's handlers.
    static void connect(BinaryMessenger &first, BinaryMessenger &second);

private:
    void deliver(const QString &channel, QByteArray message, Reply reply);

    QPointer<BinaryMessenger> _peer;
    QHash<QString, Handler> _handlers;
};

// The 64-bit view ids of the app's windows. The app assigns them (1, 2, 3, ... per registry) when
// it creates a window; the host finds the window by its id.
class ViewRegistry : public QObject {
    Q_OBJECT

public:
    explicit ViewRegistry(QObject *parent = nullptr);

    // Gives view the next id; the entry goes when view is destroyed or removed.
    qint64 add(QObject *view);
    void remove(qint64 viewId);
    // The live view with this id, or null.
    QObject *find(qint64 viewId) const;
    // The ids of the live views, in the order they were assigned.
    QList<qint64> ids() const;

signals:
    void added(qint64 viewId);
    void removed(qint64 viewId);

private:
    struct Entry {
        qint64 id;
        QPointer<QObject> view;
    };
    QList<Entry> _entries;
    qint64 _next = 1;
};

class DesktopEmbedding : public QObject {
    Q_OBJECT

public:
    explicit DesktopEmbedding(QObject *parent = nullptr);

    // The process-wide embedding, made on first use (and owned by the application object when one
    // exists).
    static DesktopEmbedding &instance();

    BinaryMessenger &appMessenger() { return *_app; }
    BinaryMessenger &hostMessenger() { return *_host; }
    ViewRegistry &views() { return *_views; }

private:
    BinaryMessenger *_app;
    BinaryMessenger *_host;
    ViewRegistry *_views;
};

}  // namespace quorl
