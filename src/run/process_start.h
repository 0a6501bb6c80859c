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

// For the adapter only (the diagnostic twin explains its ends instead): a
// failed allocation, and every path into std::terminate, end the process
// at once with status 0 and nothing printed, as the watchdog does, so that
// no payload can decide whether the agent sees noise. Allocates nothing;
// the first thing main does.
void make_fatal_errors_quiet();

}  // namespace hook::run
