#pragma once
#include "uapi/asm/ioctl.h"
