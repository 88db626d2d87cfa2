/*
 * Reads, stores and clears secrets through libsecret, each under the attributes "application" and
 * "name". Every operation first asks the session bus whether a secret service is running or can be
 * started, so a missing service is told apart from one that refuses. A missing service is an
 * ordinary result for lookup and removal but an error for storing. GLib results and errors are
 * owned by small handles, and a libsecret error ends in refused, which turns it into a StateError.
 */
#include "core/platform/desktop_secrets.h"

#include "core/state/errors.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr const char *serviceName = "org.freedesktop.secrets";
// Limits one bus call, not the whole check: asking for a running service and then for an
// activatable one can take this long twice.
constexpr int busTimeoutMs = 5000;

const SecretSchema *schema()
{
    // Without the flag that ignores schema names, libsecret matches the schema name as well as the
    // attributes, so changing either leaves secrets stored earlier unfound. The null entry ends
    // the attribute list.
    static const SecretSchema value = {
        "dev.quorl.Secret",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct VariantUnref {
    void operator()(GVariant *value) const { g_variant_unref(value); }
};
using VariantHandle = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of raw, which may be null, and throws. The argument what is an ASCII verb that
// completes the sentence, such as "read" or "keep".
[[noreturn]] void refused(const char *what, GError *raw)
{
    // The handle frees the error while the exception leaves; the message has been copied into a
    // QString by then.
    const ErrorHandle error(raw);
    const QString cause = error ? QString::fromUtf8(error->message) : u"no reason given"_s;
    throw StateError(u"The desktop's secret service could not "_s + QString::fromLatin1(what) + u" quorl's key label ("_s
                     + cause + u"); unlock the keyring and try again."_s);
}

// One call of the bus daemon that answers a single boolean.
bool busAnswers(GDBusConnection *bus, const char *method)
{
    GError *raw = nullptr;
    const VariantHandle reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", method, g_variant_new("(s)", serviceName),
                                                          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, busTimeoutMs,
                                                          nullptr, &raw));
    // Owned before the reply is tested, so the error is freed on the early return too.
    const ErrorHandle error(raw);
    if (!reply)
        return false;
    // The "b" format writes a gboolean, which is an int, so a C++ bool would be too small to
    // receive it.
    gboolean answer = FALSE;
    g_variant_get(reply.get(), "(b)", &answer);
    return answer;
}

// Looks for the service among the names the bus can start on demand, which matters when nothing
// owns the name yet. A failed call counts as not found.
bool serviceActivatable(GDBusConnection *bus)
{
    GError *raw = nullptr;
    const VariantHandle reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                          G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, busTimeoutMs,
                                                          nullptr, &raw));
    const ErrorHandle error(raw);
    if (!reply)
        return false;
    GVariantIter *names = nullptr;
    // This allocates an iterator that must be freed below. The names read with "&s" are borrowed
    // from the reply, so they are not freed and the reply must outlive the loop.
    g_variant_get(reply.get(), "(as)", &names);
    bool found = false;
    const gchar *name = nullptr;
    // Testing found first stops the loop right after a match.
    while (!found && g_variant_iter_next(names, "&s", &name))
        found = g_strcmp0(name, serviceName) == 0;
    g_variant_iter_free(names);
    return found;
}

// Whether a session bus is configured, reachable and has (or can start) a secret service. Without
// DBUS_SESSION_BUS_ADDRESS nothing is tried, so no bus is ever launched for us.
bool serviceOnSessionBus()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    GError *raw = nullptr;
    // The connection is shared within the process; the handle gives back only the reference taken
    // here.
    const std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    const ErrorHandle error(raw);
    if (!bus)
        return false;
    // The second question is asked only when nobody owns the name. Nothing is started here, as
    // both calls merely query the bus.
    return busAnswers(bus.get(), "NameHasOwner") || serviceActivatable(bus.get());
}

}  // namespace

DesktopSecretLookup lookUpDesktopSecret(const QString &name)
{
    DesktopSecretLookup result;
    result.serviceFound = serviceOnSessionBus();
    if (!result.serviceFound)
        return result;
    GError *raw = nullptr;
    const QByteArray nameBytes = name.toUtf8();
    // The attributes are a variadic list of name and value pairs that must end with nullptr. A
    // null result without an error means that nothing is kept under the name.
    gchar *found =
        secret_password_lookup_sync(schema(), nullptr, &raw, "application", "quorl", "name", nameBytes.constData(), nullptr);
    if (raw)
        refused("read", raw);
    if (found) {
        // Copied before libsecret frees its own buffer. An empty secret still sets the optional,
        // so it differs from none at all.
        result.secret = QByteArray(found);
        secret_password_free(found);
    }
    return result;
}

void storeDesktopSecret(const QString &name, const QString &description, QByteArrayView secret)
{
    // Returning quietly, as the other two operations do, would let the caller believe that the
    // secret was kept.
    if (!serviceOnSessionBus())
        throw StateError(u"There is no secret service on the desktop's session bus to keep quorl's key label."_s);
    GError *raw = nullptr;
    const QByteArray nameBytes = name.toUtf8();
    const QByteArray label = description.toUtf8();
    // The view need not end in a zero byte, but libsecret reads a C string. The copy supplies the
    // terminator, and the secret itself must hold no zero byte.
    const QByteArray value = secret.toByteArray();
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.constData(),
                                                       nullptr, &raw, "application", "quorl", "name", nameBytes.constData(),
                                                       nullptr);
    if (!stored)
        refused("keep", raw);
}

bool removeDesktopSecret(const QString &name)
{
    if (!serviceOnSessionBus())
        return false;
    GError *raw = nullptr;
    const QByteArray nameBytes = name.toUtf8();
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &raw, "application", "quorl", "name", nameBytes.constData(), nullptr);
    // The call returns false both when nothing matched and when it failed; only the error tells
    // the two apart.
    if (raw)
        refused("remove", raw);
    return removed;
}

}  // namespace quorl
