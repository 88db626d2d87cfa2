#include "qw_bloc/qw_bloc.h"
