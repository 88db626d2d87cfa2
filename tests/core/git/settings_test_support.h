#pragma once

// Small helpers of the settings and workspace tests.

#include "core/errors.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace quorl::test {

// The sentence of the error of kind E that run throws; fails the test on any other outcome.
template<typename E>
QString messageOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const E &e) {
        if constexpr (requires { e.message.has_value(); })
            return e.message.value_or(QString());
        else
            return e.message;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "another error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace quorl::test
