#pragma once
#include "asm/atomic.h"
