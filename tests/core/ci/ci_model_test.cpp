#include "core/ci/ci_model.h"
#include "core/storage/json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

std::optional<QString> text(const char *value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

struct GitHubStatusCase {
    const char *status;
    const char *conclusion;
    CiStatus expected;
};

TEST(CiStatusMap, GitHubStatusAndConclusion)
{
    const GitHubStatusCase cases[] = {
        {"in_progress", nullptr, CiStatus::running},
        {"queued", nullptr, CiStatus::queued},
        {"requested", nullptr, CiStatus::queued},
        {"pending", nullptr, CiStatus::queued},
        {"waiting", nullptr, CiStatus::manual},
        {"completed", "success", CiStatus::passed},
        {"completed", "failure", CiStatus::failed},
        {"completed", "timed_out", CiStatus::timedOut},
        {"completed", "cancelled", CiStatus::canceled},
        {"completed", "canceled", CiStatus::unknown},
        {"completed", "skipped", CiStatus::skipped},
        {"completed", "neutral", CiStatus::neutral},
        {"completed", "action_required", CiStatus::manual},
        {"completed", "stale", CiStatus::unknown},
        {"completed", nullptr, CiStatus::unknown},
        {"completed", "Success", CiStatus::unknown},
        {nullptr, "success", CiStatus::unknown},
        {"in_progress", "success", CiStatus::running},
        {"done", "success", CiStatus::unknown},
        {"In_progress", nullptr, CiStatus::unknown},
    };
    for (const GitHubStatusCase &c : cases) {
        EXPECT_EQ(ciStatusFromGitHub(text(c.status), text(c.conclusion)), c.expected)
            << (c.status ? c.status : "none") << " / " << (c.conclusion ? c.conclusion : "none");
    }
}

TEST(CiStatusMap, GitLabStatus)
{
    const std::pair<const char *, CiStatus> cases[] = {
        {"success", CiStatus::passed},
        {"failed", CiStatus::failed},
        {"running", CiStatus::running},
        {"canceling", CiStatus::running},
        {"created", CiStatus::queued},
        {"pending", CiStatus::queued},
        {"preparing", CiStatus::queued},
        {"waiting_for_resource", CiStatus::queued},
        {"waiting_for_callback", CiStatus::queued},
        {"scheduled", CiStatus::queued},
        {"manual", CiStatus::manual},
        {"skipped", CiStatus::skipped},
        {"canceled", CiStatus::canceled},
        {"cancelled", CiStatus::unknown},
        {"Success", CiStatus::unknown},
        {"neutral", CiStatus::unknown},
        {"", CiStatus::unknown},
        {nullptr, CiStatus::unknown},
    };
    for (const auto &[status, expected] : cases)
        EXPECT_EQ(ciStatusFromGitLab(text(status)), expected) << (status ? status : "none");
}

TEST(CiStatusMap, LabelsAndProviderNames)
{
    EXPECT_EQ(ciStatusLabel(CiStatus::timedOut), u"Timed out"_s);
    EXPECT_EQ(ciStatusLabel(CiStatus::canceled), u"Canceled"_s);
    EXPECT_EQ(toName(CiProvider::gitlab), u"gitlab"_s);
    EXPECT_EQ(ciProviderLabel(CiProvider::github), u"GitHub"_s);
    EXPECT_EQ(ciProviderFromName(u"github"), CiProvider::github);
    EXPECT_EQ(ciProviderFromName(u"GitHub"), std::nullopt);
}

TEST(CiIdentifiers, OnlyPositiveDecimalIntegers)
{
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"12", u"12"_s},
        {"\"12\"", u"12"_s},
        {"18446744073709551615", u"18446744073709551615"_s},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"\"007\"", std::nullopt},
        {"1.5", std::nullopt},
        {"12.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"12a\"", std::nullopt},
        {"\" 12\"", std::nullopt},
        {"\"+12\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[12]", std::nullopt},
        {"\"\\uff11\\uff12\"", std::nullopt},  // full-width digits
    };
    for (const auto &[json, expected] : cases)
        EXPECT_EQ(ciIdentifierOf(parseJson(json)), expected) << json;
}

TEST(CiIdentity, KeyNamesProviderHostUserAndProject)
{
    CiIdentity a{u"https://gitlab.example.com:8443"_s, u"7"_s, u"me"_s, u"42"_s, u"group/app"_s,
                 CiProvider::gitlab, ciCapabilitiesOf(CiProvider::gitlab)};
    EXPECT_EQ(a.key(), u"gitlab|https://gitlab.example.com:8443|7|42"_s);
    CiIdentity b = a;
    b.host = u"https://gitlab.example.com:9443"_s;
    EXPECT_NE(a.key(), b.key());
}

TEST(CiCapabilities, FixedPerProvider)
{
    const CiCapabilities github = ciCapabilitiesOf(CiProvider::github);
    const CiCapabilities gitlab = ciCapabilitiesOf(CiProvider::gitlab);
    for (CiCapability c : {CiCapability::runAttempts, CiCapability::steps, CiCapability::runArtifacts}) {
        EXPECT_TRUE(github.has(c));
        EXPECT_FALSE(gitlab.has(c));
    }
    for (CiCapability c : {CiCapability::stages, CiCapability::artifactMetadata, CiCapability::jobRetries,
                           CiCapability::downstream}) {
        EXPECT_FALSE(github.has(c));
        EXPECT_TRUE(gitlab.has(c));
    }
    EXPECT_TRUE(github.has(CiCapability::logSnapshot));
    EXPECT_TRUE(gitlab.has(CiCapability::logSnapshot));
}

TEST(CiTrigger, HasEitherADownstreamOrAReason)
{
    const CiTrigger linked = CiTrigger::linked(u"5"_s, u"deploy"_s, u"ship"_s, CiStatus::passed,
                                               CiDownstream{CiRun{}, u"9"_s, std::nullopt});
    EXPECT_TRUE(linked.downstream && !linked.unavailable);
    const CiTrigger missing =
        CiTrigger::withoutRun(u"6"_s, u"deploy"_s, {}, CiStatus::failed, CiTrigger::noLinkedRun);
    EXPECT_TRUE(!missing.downstream && missing.unavailable == CiTrigger::noLinkedRun);
}

}  // namespace
