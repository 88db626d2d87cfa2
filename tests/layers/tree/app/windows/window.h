#pragma once

#include "features/a/a.h"
#include "features/b/b.h"
#include "stray/loose.h"
