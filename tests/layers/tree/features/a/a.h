#pragma once

#include "../b/b.h"
#include "a_parts.h"
