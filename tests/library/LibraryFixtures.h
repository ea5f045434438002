// What the library's tests share: generated textures, a call of the library
// with switch words, and the program's output read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tintform.h"
#include "TestSupport.h"
#include "TextureClass/TextureClass.h"

namespace libraryfixtures {

// Deterministic textures: a smooth gradient with alpha, noise with many
// colours, and a picture on a pink screen.
inline std::vector<Pixel32> MakeTexture(int Kind, int W, int H) {
  std::vector<Pixel32> p(static_cast<size_t>(W) * static_cast<size_t>(H));
  unsigned seed = 12345u + static_cast<unsigned>(Kind);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel32& q = p[static_cast<size_t>(y) * W + x];
      seed = seed * 1103515245u + 12345u;
      const unsigned n = seed >> 16;
      switch (Kind) {
        case 0:
          q = Pixel32{static_cast<unsigned char>(x * 255 / W), static_cast<unsigned char>(y * 255 / H),
                      static_cast<unsigned char>((x + y) * 127 / (W + H)),
                      static_cast<unsigned char>(x < W / 4 ? 0 : 255 - y)};
          break;
        case 1:
          q = Pixel32{static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 3),
                      static_cast<unsigned char>(x * 7 + (n & 15)), 255};
          break;
        case 3: {  // a picture on a screen of 200, 40, 10: a mask colour whose order shows
          const bool screen = x < W / 3 || y < H / 4;
          q = screen ? Pixel32{200, 40, 10, 255}
                     : Pixel32{static_cast<unsigned char>(20 + (n & 127)), static_cast<unsigned char>(90 + x),
                               static_cast<unsigned char>(30 + y), 255};
          break;
        }
        default: {
          const bool screen = (x - W / 2) * (x - W / 2) + (y - H / 2) * (y - H / 2) > W * H / 8;
          q = screen ? Pixel32{255, 0, 255, 255}
                     : Pixel32{static_cast<unsigned char>(60 + (n & 63)), static_cast<unsigned char>(90 + x),
                               static_cast<unsigned char>(30 + y), 255};
        }
      }
    }
  return p;
}

inline std::vector<unsigned char> ToRGBA(const std::vector<Pixel32>& Pixels) {
  std::vector<unsigned char> out;
  for (const Pixel32& q : Pixels) out.insert(out.end(), {q.r, q.g, q.b, q.a});
  return out;
}

struct LibraryOutput {
  int Code = -1;
  std::vector<unsigned char> Palette;  // entries made, 4 bytes each
  std::vector<unsigned char> Indices;
  int Width = 0, Height = 0;
  std::string Log;
  int Levels = 0;
  int EntriesUsed = 0;
  double Psnr = 0.0, Error = 0.0;
};

// What a result holds; frees it.
inline LibraryOutput Collect(int Code, tintform_result* res) {
  LibraryOutput r;
  r.Code = Code;
  if (Code == 0 && res) {
    unsigned char pal[1024];
    const int n = tintform_result_palette(res, pal);
    r.Palette.assign(pal, pal + 4 * n);
    const unsigned char* idx = tintform_result_indices(res, &r.Width, &r.Height);
    r.Indices.assign(idx, idx + static_cast<size_t>(r.Width) * r.Height);
    r.Log = tintform_result_log(res);
    r.Levels = tintform_result_levels(res);
    r.EntriesUsed = tintform_result_entries_used(res);
    r.Psnr = tintform_result_psnr(res);
    r.Error = tintform_result_error(res);
  }
  tintform_result_free(res);
  return r;
}

// Collect of the result a call makes; Call gets where to put it.
template <class F>
LibraryOutput Made(F Call) {
  tintform_result* res = nullptr;
  const int Code = Call(&res);
  return Collect(Code, res);
}

inline tintform_options* OptionsOf(const std::vector<std::string>& Switches, int* Code = nullptr) {
  tintform_options* o = tintform_options_new();
  std::vector<const char*> argv;
  for (const std::string& s : Switches) argv.push_back(s.c_str());
  const int c = tintform_options_parse(o, static_cast<int>(argv.size()), argv.data());
  if (Code) *Code = c;
  return o;
}

inline LibraryOutput QuantizeWith(const tintform_options* o, const std::vector<unsigned char>& Rgba, int W, int H) {
  tintform_result* res = nullptr;
  const int Code = tintform_quantize(o, Rgba.data(), W, H, &res);
  return Collect(Code, res);
}

// The options of Switches, watched by Progress when one is given.
inline LibraryOutput Quantize(const std::vector<std::string>& Switches, const std::vector<unsigned char>& Rgba,
                              int W, int H, tintform_progress_fn Progress = nullptr, void* User = nullptr) {
  int Code = 0;
  tintform_options* o = OptionsOf(Switches, &Code);
  tintform_options_set_progress(o, Progress, User);
  LibraryOutput r;
  r.Code = Code;
  if (Code == 0) r = QuantizeWith(o, Rgba, W, H);
  tintform_options_free(o);
  return r;
}

// The program's output BMP, read back: its palette entries and indices.
inline void ReadProgramOutput(const std::string& Name, int Entries, std::vector<unsigned char>& Palette,
                       std::vector<unsigned char>& Indices, int& W, int& H) {
  ASSERT_EQ(testsupport::ParseLine({"-8bitOK"}), 0);
  Texture t;
  t.InFileName = Name;
  ASSERT_TRUE(t.ReadTextureFile());
  W = t.ImageWidth;
  H = t.ImageHeight;
  Indices = t.Input8BitField;
  ASSERT_GE(t.InputPaletteSize, Entries);
  for (int i = 0; i < Entries; ++i) {
    const PalEntry& e = t.InputPalette[static_cast<size_t>(i)];
    Palette.insert(Palette.end(), {e.r, e.g, e.b, e.a});
  }
}

}  // namespace libraryfixtures
