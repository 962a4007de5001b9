// The process's exit codes.
#pragma once

namespace se {

// Every run that ends with the window closed: a failure, a refusal, a cancel, a second installer.
constexpr int kClosedExitCode = 18;
// The updater was started (the process is replaced), or the window could not be created.
constexpr int kHandedOverExitCode = 0;

}  // namespace se
