#include "app/windows/window.h"
#include "features/a/a.h"
#include "features/b/b.h"
#include "shared/kit.h"
