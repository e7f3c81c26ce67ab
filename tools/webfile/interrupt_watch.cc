// The interrupt watcher of InterruptExitsProcess, one for both systems: a
// thread that sleeps until the interrupt handler wakes it (interrupt_wake.h,
// made by each system's twin of host_os.h) and then ends the process.

#include <cstdio>
#include <cstdlib>

#include "host_os.h"
#include "interrupt_wake.h"

namespace webfile::os {

InterruptExitsProcess::InterruptExitsProcess() : watcher_([this] { Watch(); }) {}

InterruptExitsProcess::~InterruptExitsProcess() {
  {
    // Blocks for good when the watcher is already ending the process: the
    // closing thread, whose Close the exit gave up, goes no further.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  WakeInterruptWatcher();
  watcher_.join();
}

void InterruptExitsProcess::Watch() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) return;
      if (InterruptRequested()) {
        std::fflush(stdout);
        std::fputs(kInterruptedLine, stderr);
        // Holding the lock: the closing thread stays where it is until the
        // process has ended.
        std::exit(130);
      }
    }
    WaitForWake();
  }
}

}  // namespace webfile::os
