#pragma once
// The board's user ABI: major device numbers fixed for every board.
#define PPC_MISC_MAJOR 10
