// The interrupt watcher of InterruptCalls, one for both systems: a thread
// that sleeps until the interrupt handler wakes it (interrupt_wake.h, made
// by each system's twin of host_os.h) and then runs the action.

#include "host_os.h"
#include "interrupt_wake.h"

#include <utility>

namespace webfile::os {

InterruptCalls::InterruptCalls(std::function<void()> action)
    : action_(std::move(action)), watcher_([this] { Watch(); }) {}

InterruptCalls::~InterruptCalls() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  WakeInterruptWatcher();
  watcher_.join();
}

void InterruptCalls::Watch() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) return;
    }
    if (InterruptRequested()) {
      action_();
      return;
    }
    WaitForWake();
  }
}

}  // namespace webfile::os
