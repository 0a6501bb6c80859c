#pragma once

namespace hook::run {

// Makes the process safe to run as a hook before anything else happens:
// SIGPIPE is ignored, so a write to a collector that has gone away fails with
// an error instead of killing us; each of descriptors 0, 1 and 2 that is not
// open is replaced by /dev/null, so a missing stdin reads as empty and no file
// we open later can land on a standard descriptor.
void prepare_process();

}  // namespace hook::run
