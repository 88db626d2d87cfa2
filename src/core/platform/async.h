#pragma once

// The one-shot result (Future, Completer), requireOwner() and detach(): they belong to the state
// framework, which stands below core; core reaches them through here.

#include "qw_bloc/qw_async.h"
