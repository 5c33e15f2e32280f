// Test support: the user-process support of user/ (boot the board, act as a
// user process through system calls), under the name the tests include.
#pragma once
#include "user/process.h"
