#pragma once

#include "qw_bloc/bloc.h"
