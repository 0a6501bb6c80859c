#pragma once

namespace hook::run {

// Makes the process safe to run as a hook before anything else happens:
// SIGPIPE is ignored, so a write to a collector that has gone away fails with
// an error instead of killing us; each of descriptors 0, 1 and 2 that is not
// open is replaced by /dev/null, so a missing stdin reads as empty and no file
// we open later can land on a standard descriptor. SIGTTIN and SIGTTOU are
// ignored: when standard input is the controlling terminal and the process
// runs in a background process group, a read then fails with an error
// instead of stopping the whole process, watchdog included, until someone
// sends SIGCONT.
void prepare_process();

// For the adapter only (the diagnostic twin keeps the default actions, so
// Ctrl-C stops it): SIGTERM, SIGINT, SIGHUP and SIGQUIT are ignored, so that
// an agent that kills its hook (kimi-code aborts PostToolUse hooks with
// SIGTERM) cannot cut a delivery short between the frame and its
// acknowledgement. The watchdog still ends the run within 250 ms, so no
// agent waits longer than before; only SIGKILL ends it sooner. The first
// thing main does.
void ignore_termination_signals();

// For the adapter only (the diagnostic twin explains its ends instead): a
// failed allocation, and every path into std::terminate, end the process
// at once with status 0 and nothing printed, as the watchdog does, so that
// no payload can decide whether the agent sees noise. Allocates nothing.
void make_fatal_errors_quiet();

}  // namespace hook::run
