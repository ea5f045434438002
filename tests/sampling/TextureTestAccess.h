// Reaches the private stages of Texture from the tests.
#pragma once

#include <vector>

#include "base/ProgramSettings.h"
#include "sampling/ColorBins.h"
#include "TextureClass/TextureClass.h"

// Static forwarders that let tests run single stages of a Texture without the whole run. Those
// that need settings fetch ProgramSettings() at the moment of the call, so a test must parse its
// switches before calling.
struct TextureTestAccess {
  static void ScaleTexture(Texture& t, int Level) { t.ScaleTexture(ProgramSettings(), Level); }
  static void DetectMainMask(Texture& t) { t.DetectMainMask(ProgramSettings()); }
  static void CreateMainMask(Texture& t) { t.CreateMainMask(ProgramSettings()); }
  static void FixPalette(Texture& t, const ColorBinTable& Bins) { t.FixPalette(ProgramSettings(), Bins); }
  static void FixWeighedPalette(Texture& t, const ColorBinTable& Bins) { t.FixWeighedPalette(ProgramSettings(), Bins); }
  static void BuildColorMatchTables(Texture& t) { t.BuildColorMatchTables(); }
  static int BestColor(Texture& t, int r, int g, int b, int a) { return t.BestColor(r, g, b, a); }
};

inline bool operator==(const PalEntry& x, const PalEntry& y) {
  return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

// A record holding the given image, as a reader would leave it.
inline Texture MakeTexture(int W, int H, const std::vector<Pixel32>& Pixels) {
  // Pixels must hold W times H entries, row after row; the count is not checked here.
  Texture t;
  t.ImageWidth = W;
  t.ImageHeight = H;
  t.Bit32Map = Pixels;
  t.InFileName = "test.tga";
  return t;
}
