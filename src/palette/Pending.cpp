// Placeholder bodies until palette building lands; this file is deleted then.
#include "Reduction.h"
#include "TextureClass.h"

float ColorMetric(int, int) { return 0.0f; }
void RefreshMeasures() {}
void Old_ReduceNewPalet(int, int) {}
void Texture::ShowStats() {}
void Texture::QuantizePalette() {}
void Texture::QuantizeWeighedPalette() {}
void Texture::FixPalette() {}
void Texture::FixWeighedPalette() {}
void Texture::SortPaletteByBrightness() {}
void Texture::SmoothPalette() {}
void Texture::CreateBit8Map() {}
int Texture::BestColor(int, int, int, int) { return 0; }
void Texture::BuildColorMatchTables() {}
