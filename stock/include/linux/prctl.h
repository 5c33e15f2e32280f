#pragma once
// prctl options; the user side's twins are in uapi/linux/prctl.h.
#include "uapi/linux/prctl.h"

#define PR_SET_PDEATHSIG 1
#define PR_GET_PDEATHSIG 2
#define PR_GET_DUMPABLE 3
#define PR_SET_DUMPABLE 4
#define PR_SET_NAME 15
#define PR_GET_NAME 16
#define PR_SET_FAULT_NOTIFY 18  // the board's: a signal on a fatal fault

static_assert(PR_SET_PDEATHSIG == PPC_PR_SET_PDEATHSIG && PR_GET_PDEATHSIG == PPC_PR_GET_PDEATHSIG &&
                  PR_GET_DUMPABLE == PPC_PR_GET_DUMPABLE && PR_SET_DUMPABLE == PPC_PR_SET_DUMPABLE &&
                  PR_SET_NAME == PPC_PR_SET_NAME && PR_GET_NAME == PPC_PR_GET_NAME && PR_SET_FAULT_NOTIFY == PPC_PR_SET_FAULT_NOTIFY,
              "the kernel's prctl options are the board's");
