#pragma once
// The host side of a task, shared by the scheduler's files (sched.cpp,
// signal.cpp, kthread.cpp). Not for modules.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kernel/internal.h"

struct task_host {
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  int (*threadfn)(void *) = nullptr;
  void *data = nullptr;
  bool should_stop = false;
  bool exited = false;
  int result = 0;
};
