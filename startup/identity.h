// What the system shows of the program: its version and its icon.
#pragma once

namespace shared {

// Sets the application's version and the icon of every window: the PNGs
// under :/icons/, rendered at build time from packaging/icreverse.svg. Call
// once the application object exists.
void setProgramIdentity();

}  // namespace shared
