// The palette tests share the sampling tests' access to the private stages.
#pragma once

#include "../sampling/TextureTestAccess.h"
