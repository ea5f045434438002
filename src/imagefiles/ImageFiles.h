// Image file header records and the writers' shared pieces.
#pragma once

#include <string>

#include "TextureClass.h"

int WritePCXFile(const std::string& fname, int width, int height, unsigned char* pixels, PalEntry* palptr);
int WriteTGAFile(const std::string& fname, int width, int height, unsigned char* pixels, PalEntry* palptr);
