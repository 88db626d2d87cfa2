#pragma once

// The bundle lives where the features can read it.
#include "app/page/app_services.h"
