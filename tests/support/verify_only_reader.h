#pragma once

// A reader for tests that only verify a token: every read throws, cancelPending does nothing.

#include "core/ci/ci_failure.h"
#include "core/ci/ci_reader.h"

#include <QString>

#include <optional>

namespace quorl::test {

class VerifyOnlyReader : public CiReader {
public:
    QCoro::Task<CiPage<CiRun>> runs(QString, qint64, QString, QString, QString) override { throw unused(); }
    QCoro::Task<CiRun> run(QString, QString, std::optional<qint64>) override { throw unused(); }
    QCoro::Task<CiPage<CiJob>> jobs(QString, QString, std::optional<qint64>, qint64) override { throw unused(); }
    QCoro::Task<CiLog> log(QString, QString) override { throw unused(); }
    void cancelPending() override {}

private:
    static CiFailure unused() { return CiFailure(QStringLiteral("unused")); }
};

}  // namespace quorl::test
