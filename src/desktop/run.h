#pragma once

namespace quorvane::desktop {

// The process: the single-instance guard, the configuration, the windows, the application and the
// event loop. A second launch hands over to the running instance and answers 0 before anything
// else is built. Answers the exit code when the event loop ends.
int run(int argc, char** argv);

}  // namespace quorvane::desktop
