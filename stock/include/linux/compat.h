#pragma once
// The board's user-memory layout types are part of its user ABI.
#include "uapi/asm/compat.h"
