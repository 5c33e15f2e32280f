#pragma once
// The module loader's start-up (kernel/module.cpp). Not for modules.

extern "C" {
void modules_init(void);
int parse_builtin_params(const char *cmdline);
}
