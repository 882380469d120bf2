#ifndef ZK5SDM1_PARAM_T_H
#define ZK5SDM1_PARAM_T_H

#include "zk5sdm0v1_param_t.h"

//! Model 1 keeps model 0's parameter record unchanged.
using ZK5SDM1_Param_t = ZK5SDM0V1_Param_t;

#endif // ZK5SDM1_PARAM_T_H
