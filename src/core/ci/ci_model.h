#pragma once

// The provider-neutral CI values: runs (GitHub workflow runs, GitLab pipelines), their jobs, steps
// and artifacts, GitLab trigger jobs, pages of lists, the verified connection and the raw result of
// one HTTPS call. Values only; the readers fill them from the providers' JSON.

#include "core/platform/time.h"
#include "core/storage/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace quorl {

enum class CiProvider { gitlab, github };

// "gitlab", "github": the stored and keyed form.
QString toName(CiProvider provider);
std::optional<CiProvider> ciProviderFromName(QStringView name);
// "GitLab", "GitHub".
QString ciProviderLabel(CiProvider provider);

enum class CiStatus { passed, failed, running, queued, manual, skipped, canceled, timedOut, neutral, unknown };

QString toName(CiStatus status);
QString ciStatusLabel(CiStatus status);
// A GitHub run, job or step from its status and conclusion (exact, case-sensitive).
CiStatus ciStatusFromGitHub(const std::optional<QString> &status, const std::optional<QString> &conclusion);
// A GitLab pipeline, job or bridge from its status (exact, case-sensitive).
CiStatus ciStatusFromGitLab(const std::optional<QString> &status);

enum class CiCapability { stages, logSnapshot, artifactMetadata, jobRetries, downstream, runAttempts, steps, runArtifacts };

// A set of capabilities, one bit each.
class CiCapabilities {
public:
    constexpr CiCapabilities() = default;
    constexpr CiCapabilities(std::initializer_list<CiCapability> values)
    {
        for (CiCapability value : values)
            _bits |= bit(value);
    }
    constexpr bool has(CiCapability value) const { return _bits & bit(value); }
    constexpr bool operator==(const CiCapabilities &) const = default;

private:
    static constexpr unsigned bit(CiCapability value) { return 1u << unsigned(value); }
    unsigned _bits = 0;
};

// The fixed set a verified connection of that provider offers.
CiCapabilities ciCapabilitiesOf(CiProvider provider);

// Provider identifiers are decimal texts of positive integers without sign, blank or leading zero.
bool isCiIdentifier(QStringView text);
// The identifier a JSON value holds: a text or an integer number that passes isCiIdentifier (12 and
// "12" both give "12"; 12.0, 1.5, 0, -1, "007" give none).
std::optional<QString> ciIdentifierOf(const Json &value);

// A verified connection of one token to one project.
struct CiIdentity {
    QString host;  // as CiRemote::normalizeHost gives it
    QString userId;
    QString login;
    QString projectId;
    QString projectPath;
    CiProvider provider = CiProvider::gitlab;
    CiCapabilities capabilities;

    // provider|host|userId|projectId
    QString key() const;
    bool operator==(const CiIdentity &) const = default;
};

struct CiRunFilters {
    QString actor;
    QString event;
    QString workflow;

    bool isEmpty() const { return actor.isEmpty() && event.isEmpty() && workflow.isEmpty(); }
    bool operator==(const CiRunFilters &) const = default;
};

struct CiRun {
    QString id;
    QString ref;
    QString sha;
    QString event;
    QString webUrl;
    QString name;
    CiStatus status = CiStatus::unknown;
    std::optional<double> duration;        // seconds, GitLab only
    std::optional<double> queuedDuration;  // seconds, GitLab only
    std::optional<qint64> attempt;         // GitHub only, at least 1

    bool operator==(const CiRun &) const = default;
};

struct CiArtifact {
    QString name;
    QString fileType;
    qint64 size = 0;
    std::optional<QString> id;  // GitHub only
    std::optional<Micros> expiresAt;
    bool expired = false;

    bool operator==(const CiArtifact &) const = default;
};

struct CiStep {
    qint64 number = 1;
    QString name;
    CiStatus status = CiStatus::unknown;
    std::optional<double> duration;

    bool operator==(const CiStep &) const = default;
};

struct CiJob {
    QString id;
    QString name;
    QString stage;
    QString webUrl;
    CiStatus status = CiStatus::unknown;
    std::optional<double> duration;
    QList<CiArtifact> artifacts;
    std::optional<Micros> artifactsExpireAt;
    bool erased = false;
    bool allowFailure = false;
    QList<CiStep> steps;

    bool operator==(const CiJob &) const = default;
};

// The pipeline a GitLab trigger job started; at least one of the project fields is present.
struct CiDownstream {
    CiRun run;
    std::optional<QString> projectId;
    std::optional<QString> projectPath;

    bool operator==(const CiDownstream &) const = default;
};

// A GitLab trigger job (bridge): exactly one of downstream and unavailable is present.
struct CiTrigger {
    QString id;
    QString name;
    QString stage;
    CiStatus status = CiStatus::unknown;
    std::optional<CiDownstream> downstream;
    std::optional<QString> unavailable;

    static inline const QString noLinkedRun =
        QStringLiteral("No linked run available: it may not be created or accessible.");
    static inline const QString unsupportedLink =
        QStringLiteral("Linked pipeline unavailable or its project link is unsupported.");

    // A trigger with its downstream pipeline, or one whose pipeline is unavailable for the reason.
    static CiTrigger linked(QString id, QString name, QString stage, CiStatus status, CiDownstream downstream);
    static CiTrigger withoutRun(QString id, QString name, QString stage, CiStatus status, QString reason);

    bool operator==(const CiTrigger &) const = default;
};

struct CiProject {
    QString id;
    QString path;

    bool operator==(const CiProject &) const = default;
};

// One page of a provider list; next is the page to ask for next, none at the end.
template<typename T>
struct CiPage {
    QList<T> items;
    std::optional<qint64> next;

    bool operator==(const CiPage &) const = default;
};

// The result of one transport call.
struct CiResponse {
    QByteArray bytes;               // the body as received (after the cap); empty for a redirect
    std::optional<qint64> nextPage;  // the "x-next-page" header, when it is a decimal number
    bool truncated = false;          // cut at the byte cap
    std::optional<QUrl> location;    // the target of an accepted redirect
    std::optional<QString> link;     // the "link" header as received

    bool operator==(const CiResponse &) const = default;
};

}  // namespace quorl
