// The quality gate (-minpsnr), which the writing steps ask before a write.
#pragma once

#include "strategies/OrderedImages.h"
#include "TextureClass/TextureClass.h"

// True when the run has a gate and Tex's output measures below it: then, in
// the image's final turn, the output is refused, said and named for the run's
// summary (and Report), and nothing is written.
bool HeldBackByQualityGate(Texture& Tex, report::Recorder* Report, ImageTurns& Turns);
