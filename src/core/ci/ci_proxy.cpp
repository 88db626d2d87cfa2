#include "core/ci/ci_proxy.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QString proxyVariable(const QProcessEnvironment &environment, const QString &lower)
{
    const QString value = environment.value(lower).trimmed();
    return value.isEmpty() ? environment.value(lower.toUpper()).trimmed() : value;
}

// An entry of no_proxy: "*", a host, ".domain" or "*.domain" (a domain and its subdomains), each
// optionally with a port; IPv6 addresses in brackets.
bool bypasses(const QString &entryText, const QString &host, int port)
{
    QString entry = entryText.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == u"*")
        return true;
    int entryPort = -1;
    if (entry.startsWith(u'[')) {
        const qsizetype close = entry.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = entry.sliced(close + 1);
        if (rest.startsWith(u':'))
            entryPort = rest.sliced(1).toInt();
        entry = entry.sliced(1, close - 1);
    } else if (entry.count(u':') == 1) {
        const qsizetype colon = entry.indexOf(u':');
        bool ok = false;
        entryPort = entry.sliced(colon + 1).toInt(&ok);
        if (!ok)
            return false;
        entry.truncate(colon);
    }
    if (entryPort >= 0 && entryPort != port)
        return false;
    if (entry.startsWith(u"*."))
        entry.remove(0, 1);
    if (entry.startsWith(u'.'))
        return host.endsWith(entry) || host == QStringView(entry).sliced(1);
    return host == entry || host.endsWith(u'.' + entry);
}

QNetworkProxy proxyFromText(const QString &text)
{
    const QUrl url = QUrl::fromUserInput(text.contains(u"://") ? text : u"http://"_s + text);
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    const bool socks = scheme == u"socks5" || scheme == u"socks5h";
    QNetworkProxy proxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                        quint16(url.port(socks ? 1080 : 80)));
    if (!url.userName().isEmpty()) {
        proxy.setUser(url.userName(QUrl::FullyDecoded));
        proxy.setPassword(url.password(QUrl::FullyDecoded));
    }
    return proxy;
}

}  // namespace

bool isLoopbackHost(const QString &hostText)
{
    QString host = hostText.toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    if (host == u"localhost" || host.endsWith(u".localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QNetworkProxy ciProxyFor(const QUrl &url, const QProcessEnvironment &environment)
{
    const QString host = url.host().toLower();
    if (host.isEmpty() || isLoopbackHost(host))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QString scheme = url.scheme().toLower();
    const QString proxy = proxyVariable(environment, scheme == u"https" ? u"https_proxy"_s : u"http_proxy"_s);
    if (proxy.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const int port = url.port(scheme == u"https" ? 443 : 80);
    for (const QString &entry : proxyVariable(environment, u"no_proxy"_s).split(u',', Qt::SkipEmptyParts)) {
        if (bypasses(entry, host, port))
            return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return proxyFromText(proxy);
}

QList<QNetworkProxy> CiProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    return {ciProxyFor(query.url(), _environment)};
}

}  // namespace quorl
