// The transport program's run on the name file "f.nam" of the working directory, in
// the harness's process, ending the way korva's main ends it (every stop caught).
#pragma once

namespace korva::fuzz {

// With stop_after_read the run ends after the first stress period's records are read,
// before any transport step.
void run_transport_model(bool stop_after_read);

}  // namespace korva::fuzz
