// Telling a held key's repeats from new presses. The window system repeats a
// held key as release and press pairs that carry one time; Qt flags them,
// except at the edge of a stretch when the program was busy and the pair
// arrived split. The releases are noted here (also those dropped while
// busy), so that a press carrying its release's time counts as a repeat.
#pragma once

class QKeyEvent;

namespace platform {

// From now on every key release the program receives is noted (once per
// program; needs the application object).
void watchKeyReleases();
// Notes a key release, seen or dropped.
void noteKeyRelease(const QKeyEvent *release);
// Whether a press is the window system repeating a key that stays down.
bool isHeldKeyRepeat(const QKeyEvent *press);

}  // namespace platform
