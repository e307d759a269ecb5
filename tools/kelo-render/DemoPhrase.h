#pragma once

#include "Performance.h"

namespace kelo::render
{
    // The built-in phrase, about thirteen seconds at 120 bpm: a two-bar bass line, a
    // held five-note chord and a slow monophonic line that glides.
    //
    // A voice glides only from the note it played last, so the gliding notes are
    // spaced for each to have faded before the next starts: the synthesiser then
    // gives every one of them the same free voice. The phrase turns glide up to 50 %
    // for that section, so every program shows how it glides.
    Performance makeDemoPhrase();
}
