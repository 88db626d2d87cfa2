#pragma once

#include "shared/kit.h"
