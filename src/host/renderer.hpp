// The engine's renderer for the display the program runs on.
#pragma once

namespace koriv::host {

// Picks the engine's software path where the display has no hardware
// renderer, and leaves the engine's default elsewhere. Call it after the
// toolkit has opened the display and before the first web context exists:
// the engine makes its choice when it creates the context, and its web
// processes inherit it.
void choose_renderer();

} // namespace koriv::host
