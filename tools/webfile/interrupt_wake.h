// interrupt_wake.h - what each system's twin of host_os.h gives the one
// interrupt watcher (interrupt_watch.cc): a way for the interrupt handler
// to wake a thread that sleeps until an interrupt comes. POSIX: a pipe the
// signal handler writes a byte to; Windows: an event the console control
// handler sets.

#ifndef WEBFILE_INTERRUPT_WAKE_H_
#define WEBFILE_INTERRUPT_WAKE_H_

namespace webfile::os {

// The line an interrupt leaves on standard error when it ends the process.
inline constexpr char kInterruptedLine[] = "webfile: interrupted\n";

// Wakes the thread in WaitForWake. Safe in a signal handler; does nothing
// before CatchInterrupts.
void WakeInterruptWatcher();

// Sleeps until WakeInterruptWatcher is called, or a tenth of a second when
// CatchInterrupts could not make its means of waking. May return early:
// the caller looks at its state again each time.
void WaitForWake();

}  // namespace webfile::os

#endif  // WEBFILE_INTERRUPT_WAKE_H_
