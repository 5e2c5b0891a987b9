// The program's entry: assembles the application and runs its event loop on the main thread.
//
// Start-up order: ignore SIGPIPE; create the logging facility (it writes from step "start" on);
// create the shared state, the event sink and the application handle, and the dispatcher; build the
// compiled-in configuration with the embedded page and the default window icon; initialise GTK and
// the web engine; start and install the logging facility; run the loop. On the loop's first turn the
// window "main" is created with the page as its content, then the set-up step gives it the 128×128
// icon.
//
// The process ends with the loop: status 0 when the last window closed or an exit was requested (the
// requested status), 101 after a fatal start-up error, reported on standard error:
//   "the generated configuration failed during its creation: {}"  (building the configuration)
//   "Failed to initialize gtk backend!: {}"                      (no display)
//   "error while running the application: {}"                    (web engine, logging facility)
//   "Failed to setup app: {}"                                     (creating the window "main")
// The program reads no argument, environment variable or configuration file of its own.
#pragma once

namespace velmoxia::shell {

[[noreturn]] void run();

}  // namespace velmoxia::shell
