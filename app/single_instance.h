// One installer at a time: two runs against one game would each replace and put back files the
// other one is installing.
#pragma once

namespace se {

// Takes the game's installer mutex (named by its profile) for the rest of the process. False when
// another installer holds it (or it cannot be made): this one must then touch nothing.
[[nodiscard]] bool ClaimSingleInstance(const char* mutexName);

}  // namespace se
