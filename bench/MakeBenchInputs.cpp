// Writes the inputs of the peer comparison as 32-bit RGBA PNG files, the one
// format every program compared can read:
//
//   MakeBenchInputs convert OUTDIR FILE...   each texture read as the program reads it
//   MakeBenchInputs big OUTDIR SIDE...       noisy many-colour squares of the given sides
//
// A converted file keeps its bare name with ".png" in place of its extension.
// Prints one line per file written; exits 1 when any file could not be done.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"

namespace {

constexpr int LargestSide = 16384;

bool WriteRgbaPng(const std::string& Name, int W, int H, const std::vector<Pixel32>& Px) {
  FILE* f = std::fopen(Name.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, f);
    // Fast compression: making the inputs is not what is measured.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(W), static_cast<png_uint_32>(H), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < H; ++y) {
      // Pixel32 holds r, g, b, a in that order, as the PNG row does.
      auto* row = reinterpret_cast<png_bytep>(const_cast<Pixel32*>(Px.data() + static_cast<size_t>(y) * W));
      png_write_row(png, row);
    }
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

std::string PngNameFor(const std::string& Dir, const std::string& File) {
  std::string bare = File.substr(File.find_last_of('/') + 1);
  const size_t dot = bare.find_last_of('.');
  if (dot != std::string::npos) bare[dot] = '_';  // two inputs may differ in extension only
  return Dir + "/" + bare + ".png";
}

FILE* Report = stdout;

int Convert(const std::string& Dir, int Count, char** Files) {
  bench::UseDefaultSettings();
  Allow8 = 1;  // 8-bit inputs are textures too
  int failed = 0;
  for (int i = 0; i < Count; ++i) {
    Texture tex;
    tex.InFileName = Files[i];
    const bool read = tex.ReadTextureFile() != 0;
    std::fflush(stdout);
    const std::string out = PngNameFor(Dir, Files[i]);
    if (!read || !WriteRgbaPng(out, tex.ImageWidth, tex.ImageHeight, tex.Bit32Map)) {
      std::fprintf(stderr, "could not convert %s\n", Files[i]);
      ++failed;
      continue;
    }
    std::fprintf(Report, "%s %d %d\n", out.c_str(), tex.ImageWidth, tex.ImageHeight);
  }
  return failed ? 1 : 0;
}

int Big(const std::string& Dir, int Count, char** Sides) {
  int failed = 0;
  for (int i = 0; i < Count; ++i) {
    const int side = std::atoi(Sides[i]);
    if (side < 1 || side > LargestSide) {
      std::fprintf(stderr, "side out of range: %s\n", Sides[i]);
      ++failed;
      continue;
    }
    const std::string out = Dir + "/noise_" + std::to_string(side) + ".png";
    if (!WriteRgbaPng(out, side, side, bench::NoisyGradient(side, side, 12345u + static_cast<uint32_t>(side)))) {
      std::fprintf(stderr, "could not write %s\n", out.c_str());
      ++failed;
      continue;
    }
    std::fprintf(Report, "%s %d %d\n", out.c_str(), side, side);
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The reader prints progress lines on standard output: they go to /dev/null,
  // the list of files written to a copy of the original stream.
  std::fflush(stdout);
  const int reportFd = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  if (reportFd < 0 || devNull < 0 || dup2(devNull, 1) < 0) return 1;
  close(devNull);
  Report = fdopen(reportFd, "w");
  if (!Report) return 1;
  int status = 2;
  if (argc >= 3 && std::strcmp(argv[1], "convert") == 0)
    status = Convert(argv[2], argc - 3, argv + 3);
  else if (argc >= 3 && std::strcmp(argv[1], "big") == 0)
    status = Big(argv[2], argc - 3, argv + 3);
  else
    std::fprintf(Report, "Usage: MakeBenchInputs convert OUTDIR FILE... | MakeBenchInputs big OUTDIR SIDE...\n");
  std::fclose(Report);
  return status;
}
