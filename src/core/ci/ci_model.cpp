#include "core/ci/ci_model.h"

#include "core/state/enum_names.h"

#include <string>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

const Named<CiProvider> providerNames[] = {{CiProvider::gitlab, u"gitlab"_s}, {CiProvider::github, u"github"_s}};
const Named<CiProvider> providerLabels[] = {{CiProvider::gitlab, u"GitLab"_s}, {CiProvider::github, u"GitHub"_s}};

const Named<CiStatus> statusNames[] = {
    {CiStatus::passed, u"passed"_s},     {CiStatus::failed, u"failed"_s},   {CiStatus::running, u"running"_s},
    {CiStatus::queued, u"queued"_s},     {CiStatus::manual, u"manual"_s},   {CiStatus::skipped, u"skipped"_s},
    {CiStatus::canceled, u"canceled"_s}, {CiStatus::timedOut, u"timedOut"_s}, {CiStatus::neutral, u"neutral"_s},
    {CiStatus::unknown, u"unknown"_s},
};
const Named<CiStatus> statusLabels[] = {
    {CiStatus::passed, u"Passed"_s},     {CiStatus::failed, u"Failed"_s},     {CiStatus::running, u"Running"_s},
    {CiStatus::queued, u"Queued"_s},     {CiStatus::manual, u"Manual"_s},     {CiStatus::skipped, u"Skipped"_s},
    {CiStatus::canceled, u"Canceled"_s}, {CiStatus::timedOut, u"Timed out"_s}, {CiStatus::neutral, u"Neutral"_s},
    {CiStatus::unknown, u"Unknown"_s},
};

const Named<CiStatus> githubConclusions[] = {
    {CiStatus::passed, u"success"_s},    {CiStatus::failed, u"failure"_s}, {CiStatus::timedOut, u"timed_out"_s},
    {CiStatus::canceled, u"cancelled"_s}, {CiStatus::skipped, u"skipped"_s}, {CiStatus::neutral, u"neutral"_s},
    {CiStatus::manual, u"action_required"_s},
};
const Named<CiStatus> githubStatuses[] = {
    {CiStatus::running, u"in_progress"_s}, {CiStatus::queued, u"queued"_s}, {CiStatus::queued, u"requested"_s},
    {CiStatus::queued, u"pending"_s},      {CiStatus::manual, u"waiting"_s},
};
const Named<CiStatus> gitlabStatuses[] = {
    {CiStatus::passed, u"success"_s},
    {CiStatus::failed, u"failed"_s},
    {CiStatus::running, u"running"_s},
    {CiStatus::running, u"canceling"_s},
    {CiStatus::queued, u"created"_s},
    {CiStatus::queued, u"pending"_s},
    {CiStatus::queued, u"preparing"_s},
    {CiStatus::queued, u"waiting_for_resource"_s},
    {CiStatus::queued, u"waiting_for_callback"_s},
    {CiStatus::queued, u"scheduled"_s},
    {CiStatus::manual, u"manual"_s},
    {CiStatus::skipped, u"skipped"_s},
    {CiStatus::canceled, u"canceled"_s},
};

}  // namespace

QString toName(CiProvider provider) { return nameIn(providerNames, provider); }
std::optional<CiProvider> ciProviderFromName(QStringView name) { return valueIn(providerNames, name); }
QString ciProviderLabel(CiProvider provider) { return nameIn(providerLabels, provider); }

QString toName(CiStatus status) { return nameIn(statusNames, status); }
QString ciStatusLabel(CiStatus status) { return nameIn(statusLabels, status); }

CiStatus ciStatusFromGitHub(const std::optional<QString> &status, const std::optional<QString> &conclusion)
{
    if (!status)
        return CiStatus::unknown;
    if (*status == u"completed")
        return conclusion ? valueIn(githubConclusions, *conclusion).value_or(CiStatus::unknown) : CiStatus::unknown;
    return valueIn(githubStatuses, *status).value_or(CiStatus::unknown);
}

CiStatus ciStatusFromGitLab(const std::optional<QString> &status)
{
    return status ? valueIn(gitlabStatuses, *status).value_or(CiStatus::unknown) : CiStatus::unknown;
}

CiCapabilities ciCapabilitiesOf(CiProvider provider)
{
    if (provider == CiProvider::github)
        return {CiCapability::logSnapshot, CiCapability::runAttempts, CiCapability::steps, CiCapability::runArtifacts};
    return {CiCapability::stages, CiCapability::logSnapshot, CiCapability::artifactMetadata, CiCapability::jobRetries,
            CiCapability::downstream};
}

bool isCiIdentifier(QStringView text)
{
    if (text.isEmpty() || text.front() < u'1' || text.front() > u'9')
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

std::optional<QString> ciIdentifierOf(const Json &value)
{
    QString text;
    if (value.is_string())
        text = fromStd(value.get_ref<const std::string &>());
    else if (value.is_number_unsigned())
        text = QString::number(value.get<quint64>());
    else if (value.is_number_integer())
        text = QString::number(value.get<qint64>());
    else
        return std::nullopt;  // reals (12.0, 1.5) are written with a point or exponent
    if (!isCiIdentifier(text))
        return std::nullopt;
    return text;
}

QString CiIdentity::key() const { return toName(provider) + u'|' + host + u'|' + userId + u'|' + projectId; }

CiTrigger CiTrigger::linked(QString id, QString name, QString stage, CiStatus status, CiDownstream downstream)
{
    return CiTrigger{std::move(id), std::move(name), std::move(stage), status, std::move(downstream), std::nullopt};
}

CiTrigger CiTrigger::withoutRun(QString id, QString name, QString stage, CiStatus status, QString reason)
{
    return CiTrigger{std::move(id), std::move(name), std::move(stage), status, std::nullopt, std::move(reason)};
}

}  // namespace quorl
