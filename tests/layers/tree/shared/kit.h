#pragma once

#include "core/platform/clock.h"

#include <QString>
