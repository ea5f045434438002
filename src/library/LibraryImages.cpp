// The caller's rows into a record, and a remapped record into a result: its
// palette, every level's indices and the figures of level 0.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "tintform.h"
#include "library/LibraryInternals.h"
#include "palette/Refine.h"
#include "report/Psnr.h"
#include "sampling/Sampling.h"

namespace library {

namespace {

int BytesPerPixel(int Format) {
  switch (Format) {
    case TINTFORM_RGBA:
    case TINTFORM_BGRA: return 4;
    case TINTFORM_RGB:
    case TINTFORM_BGR: return 3;
    default: return 0;
  }
}

// Mip levels below an output of Width x Height that -mips samples: halvings
// while a side stays above 0, at most MaxMipSteps and the run's mip limit.
int MipLevelsBelow(int Width, int Height, const RunSettings& Settings) {
  if (!Settings.SampleMips) return 0;
  int Levels = 0;
  for (int k = 1; k <= MaxMipSteps; ++k)
    if ((Width >> k) != 0 || (Height >> k) != 0) ++Levels;
  return std::max(0, std::min(Levels, Settings.MipsLimit));
}

}  // namespace

int CheckRows(const Rows& In, const RunSettings& Settings) {
  const int Bytes = BytesPerPixel(In.Format);
  if (!In.Pixels || Bytes == 0 || In.Width < 1 || In.Height < 1 || In.Width > MaxSide || In.Height > MaxSide)
    return TINTFORM_E_ARGUMENT;
  // Sizes above the options' -maxpixels are refused, as the readers refuse them.
  if (static_cast<long long>(In.Width) * In.Height > Settings.MaxInputPixels) return TINTFORM_E_ARGUMENT;
  const size_t Row = static_cast<size_t>(In.Width) * static_cast<size_t>(Bytes);
  if (In.Stride < Row) return TINTFORM_E_ARGUMENT;
  // The last row must end inside the address space.
  if (In.Stride > (std::numeric_limits<size_t>::max() - Row) / static_cast<size_t>(In.Height - 1 > 0 ? In.Height - 1 : 1))
    return TINTFORM_E_ARGUMENT;
  return 0;
}

void TakeSizes(const Rows& In, const RunSettings& Settings, Texture& Tex) {
  Tex.TargetColors = Settings.GlobalTargetColors;
  Tex.BlackForce = Settings.GlobalBlackForce;
  Tex.ImageWidth = In.Width;
  Tex.ImageHeight = In.Height;
  Tex.MipMapsWanted = MipLevelsBelow(In.Width, In.Height, Settings);
}

void TakeRows(const Rows& In, const RunSettings& Settings, Texture& Tex) {
  TakeSizes(In, Settings, Tex);
  const size_t W = static_cast<size_t>(In.Width);
  Tex.Bit32Map.resize(W * static_cast<size_t>(In.Height));
  const int Bytes = BytesPerPixel(In.Format);
  const bool Reversed = In.Format == TINTFORM_BGRA || In.Format == TINTFORM_BGR;
  for (int y = 0; y < In.Height; ++y) {
    const unsigned char* p = In.Pixels + static_cast<size_t>(y) * In.Stride;
    Pixel32* q = Tex.Bit32Map.data() + static_cast<size_t>(y) * W;
    for (size_t x = 0; x < W; ++x, p += Bytes) {
      const unsigned char a = Bytes == 4 ? p[3] : 255;
      q[x] = Reversed ? Pixel32{p[2], p[1], p[0], a} : Pixel32{p[0], p[1], p[2], a};
    }
  }
}

tintform_result* MakeResult(Texture& Tex, std::string Log, int& Code) {
  Code = 0;
  const size_t OutPixels = static_cast<size_t>(std::max(Tex.OutWidth, 0)) * static_cast<size_t>(std::max(Tex.OutHeight, 0));
  if (Tex.OutWidth < 1 || Tex.OutHeight < 1 || Tex.Bit8Map.size() != OutPixels) {
    Code = TINTFORM_E_FAILED;
    return nullptr;
  }
  tintform_result* r = new tintform_result;
  r->Palette.assign(Tex.FinalPalette.begin(), Tex.FinalPalette.begin() + std::clamp(Tex.FinalPaletteSize, 0, PaletteEntries));

  // The input at output size: the image itself when the sizes agree (the
  // scaled copy has the colours of fully transparent pixels cleared), else the
  // scaled copy the remap worked from; so the run report measures it too.
  const Pixel32* Reference = nullptr;
  if (Tex.ImageWidth == Tex.OutWidth && Tex.ImageHeight == Tex.OutHeight && Tex.Bit32Map.size() == OutPixels)
    Reference = Tex.Bit32Map.data();
  else if (Tex.TempMap.size() == OutPixels && Tex.TempWidth == Tex.OutWidth)
    Reference = Tex.TempMap.data();
  r->Psnr = Reference ? report::ComputePsnr(Reference, Tex.Bit8Map.data(), Tex.FinalPalette, OutPixels).Rgba : 0.0;

  // The search's error against what the remap saw: the scaled copy.
  if (const Texture::LevelInUse Reading(Tex); Tex.Level().size() == OutPixels) {
    const std::vector<Pixel32>& Level = Tex.Level();
    double Sum = 0.0;
    for (size_t i = 0; i < OutPixels; ++i)
      Sum += SearchError(Level[i], Tex.FinalPalette[Tex.Bit8Map[i]]);
    r->Error = Sum / static_cast<double>(OutPixels);
  }
  std::array<bool, PaletteEntries> Seen{};
  for (unsigned char i : Tex.Bit8Map) Seen[i] = true;
  r->EntriesUsed = static_cast<int>(std::count(Seen.begin(), Seen.end(), true));

  r->Levels.push_back({std::move(Tex.Bit8Map), Tex.OutWidth, Tex.OutHeight});
  for (Texture::MipMap& m : Tex.MipMaps) r->Levels.push_back({std::move(m.Indices), m.Width, m.Height});
  r->Log = std::move(Log);
  return r;
}

}  // namespace library

extern "C" {

int tintform_result_levels(const tintform_result* r) { return r ? static_cast<int>(r->Levels.size()) : 0; }

const unsigned char* tintform_result_level(const tintform_result* r, int level, int* width, int* height) {
  const bool Have = r && level >= 0 && static_cast<size_t>(level) < r->Levels.size();
  const tintform_result::Level* l = Have ? &r->Levels[static_cast<size_t>(level)] : nullptr;
  if (width) *width = l ? l->Width : 0;
  if (height) *height = l ? l->Height : 0;
  return l ? l->Indices.data() : nullptr;
}

int tintform_result_entries_used(const tintform_result* r) { return r ? r->EntriesUsed : 0; }

double tintform_result_psnr(const tintform_result* r) { return r ? r->Psnr : 0.0; }

double tintform_result_error(const tintform_result* r) { return r ? r->Error : 0.0; }

}  // extern "C"
