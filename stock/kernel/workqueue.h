#pragma once
// The workqueues' start-up (kernel/workqueue.cpp). Not for modules.

extern "C" {
void init_workqueues(void);  // keventd's "events" queue
}
