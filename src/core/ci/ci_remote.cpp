/*
 * Turns Git remote addresses and typed hosts into one canonical web origin by text work alone,
 * without network access. Reading a remote rewrites the scp form to a URL, lets QUrl split it,
 * then checks the project path and picks the provider from the host. The typed-host route shares
 * the origin formatting but throws on bad input, where the remote route returns none.
 */
#include "core/ci/ci_remote.h"

#include "core/ci/ci_failure.h"
#include "core/platform/text.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// user@host:path, as Git writes an ssh address without a scheme.
const QRegularExpression &scpAddress()
{
    static const QRegularExpression pattern = anchoredPattern(u"(?:[^/@\\s]+@)?([^/:\\s]+):(.+)"_s);
    return pattern;
}

// A host as it goes into an origin: IPv6 addresses in brackets.
QString originHost(const QUrl &url)
{
    // QUrl returns an IPv6 host without its brackets, so they go back on; otherwise a port
    // appended later could not be told from the address.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    return host.contains(u':') ? u'[' + host + u']' : host;
}

bool hasUserInformation(const QUrl &url) { return url.authority(QUrl::FullyEncoded).contains(u'@'); }

}  // namespace

std::optional<CiRemote> CiRemote::parse(QStringView input)
{
    QString text = input.trimmed().toString();
    if (!text.contains(u"://")) {
        const QRegularExpressionMatch scp = scpAddress().match(text);
        if (scp.hasMatch())
            text = u"ssh://"_s + scp.captured(1) + u'/' + scp.captured(2);
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != u"https" && scheme != u"ssh" && scheme != u"http" && scheme != u"git")
        return std::nullopt;
    if (url.host(QUrl::FullyEncoded).isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;

    // The encoded form keeps escapes visible, so a path with a space holds "%20" and validProject
    // refuses it for the "%".
    QString project = url.path(QUrl::FullyEncoded);
    if (project.startsWith(u'/'))
        project.remove(0, 1);
    if (project.endsWith(u".git"))
        project.chop(4);
    if (!validProject(project))
        return std::nullopt;

    QString host = u"https://"_s + originHost(url);
    if (scheme == u"https" && url.port() >= 0 && url.port() != 443)
        host += u':' + QString::number(url.port());
    const CiProvider provider =
        url.host(QUrl::FullyEncoded).compare(ciPublicGitHubHost, Qt::CaseInsensitive) == 0 ? CiProvider::github
                                                                                             : CiProvider::gitlab;
    return CiRemote{std::move(host), std::move(project), provider};
}

bool CiRemote::validProject(QStringView text)
{
    qsizetype segments = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype slash = text.indexOf(u'/', from);
        // A trailing slash leaves an empty last segment, so "org/app/" fails, as does empty text.
        // "org/app" yields "org", then "app", and ends with a count of 2.
        const QStringView segment = slash < 0 ? text.sliced(from) : text.sliced(from, slash - from);
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
        ++segments;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    if (segments < 2)
        return false;
    for (QChar c : text) {
        if (c.isSpace() || c == u'?' || c == u'#' || c == u'%' || c == u'\\' || c.unicode() < 0x20)
            return false;
    }
    return true;
}

QString CiRemote::normalizeHost(QStringView input)
{
    const QString trimmed = input.trimmed().toString();
    const QString text = input.contains(u"://") ? trimmed : u"https://"_s + trimmed;
    const QUrl url(text, QUrl::StrictMode);
    const QString path = url.path(QUrl::FullyEncoded);
    if (!url.isValid() || url.scheme() != u"https" || url.host(QUrl::FullyEncoded).isEmpty()
        || hasUserInformation(url) || url.hasQuery() || url.hasFragment() || !(path.isEmpty() || path == u"/")) {
        throw CiFailure(u"Enter an HTTPS provider host, for example "_s + ciPublicGitHubHost.toString() + u" or "_s
                        + ciPublicGitLabHost.toString() + u'.');
    }
    QString host = u"https://"_s + originHost(url);
    if (url.port() >= 0 && url.port() != 443)
        host += u':' + QString::number(url.port());
    return host;
}

}  // namespace quorl
