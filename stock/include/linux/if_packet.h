#pragma once
// Packet sockets as the kernel names them: the link-level address, kept in
// the user's layout (uapi/linux/if_packet.h).
#include "uapi/linux/if_packet.h"

#define sockaddr_ll sockaddr_ll_k
