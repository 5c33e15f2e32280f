#pragma once
// IPv4 state of one namespace.

struct netns_ipv4 {
  int unused;
};
