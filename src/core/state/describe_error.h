#pragma once

#include <QString>

#include <exception>

namespace quorl {

// The one sentence the user sees for any error; inside a catch block pass std::current_exception().
// Never throws.
QString describeError(std::exception_ptr error) noexcept;

}  // namespace quorl
