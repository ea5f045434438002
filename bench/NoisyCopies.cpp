// Makes a large batch of textures from a small folder of real ones: the files
// of the folder (in name order) first as they are, then copies of them with a
// little per-copy noise on red, green and blue, written as 32-bit Targa files,
// until the wanted count is reached. The clustering and batch benchmarks run
// on such batches.
//
//   NoisyCopies COUNT INFOLDER OUTFOLDER
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/Noise.h"
#include "base/Platform.h"
#include "base/ProgramSettings.h"
#include "TextureClass/TextureClass.h"

namespace {

void PutU16le(std::vector<unsigned char>& Out, int V) {
  Out.push_back(static_cast<unsigned char>(V & 0xff));
  Out.push_back(static_cast<unsigned char>((V >> 8) & 0xff));
}

unsigned char Nudge(unsigned char V, Noise& N) {
  const int d = N.Range(-2, 2);
  const int v = int(V) + d;
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

bool WriteNoisyCopy(const Texture& Tex, uint32_t Seed, const std::string& Name) {
  std::vector<unsigned char> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutU16le(out, Tex.ImageWidth);
  PutU16le(out, Tex.ImageHeight);
  out.push_back(32);
  out.push_back(0x28);  // top row first, 8 bits of alpha
  Noise n(Seed);
  for (const Pixel32& p : Tex.Bit32Map) {
    const bool touch = (n.Next() & 3) == 0;  // a quarter of the pixels move a little
    out.push_back(touch ? Nudge(p.b, n) : p.b);
    out.push_back(touch ? Nudge(p.g, n) : p.g);
    out.push_back(touch ? Nudge(p.r, n) : p.r);
    out.push_back(p.a);
  }
  FILE* f = std::fopen(Name.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

bool CopyFile(const std::string& From, const std::string& To) {
  std::vector<unsigned char> data;
  if (ReadWholeFile(From, data) != FileReadStatus::Ok) return false;
  FILE* f = std::fopen(To.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: NoisyCopies COUNT INFOLDER OUTFOLDER\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const std::string in = std::string(argv[2]) + "/", out = std::string(argv[3]) + "/";
  std::vector<std::string> sources;
  for (const char* pattern : {"*.tga", "*.bmp", "*.pcx", "*.png"})
    for (const std::string& name : FindMatchingFiles(in + pattern)) sources.push_back(name);
  if (sources.empty()) {
    std::fprintf(stderr, "no textures in %s\n", argv[2]);
    return 1;
  }
  Allow8 = 1;  // 8-bit sources are read as the runs read them with -8
  std::vector<Texture> decoded(sources.size());
  for (int k = 0; k < count; ++k) {
    const size_t s = size_t(k) % sources.size();
    const std::string bare = BareFileName(sources[s]);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "c%05d_", k);
    if (size_t(k) < sources.size()) {
      if (!CopyFile(sources[s], out + prefix + bare)) return 1;
      continue;
    }
    Texture& tex = decoded[s];
    if (tex.Bit32Map.empty()) {
      tex.InFileName = sources[s];
      std::fflush(stdout);
      const int saved = ::dup(1), null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);  // the reader's progress lines
      const bool read = tex.ReadTextureFile();
      std::fflush(stdout);
      ::dup2(saved, 1);
      ::close(saved);
      ::close(null);
      if (!read) {
        std::fprintf(stderr, "cannot read %s\n", sources[s].c_str());
        return 1;
      }
    }
    const std::string stem = bare.substr(0, bare.find_last_of('.'));
    if (!WriteNoisyCopy(tex, 0x9e3779b9u * uint32_t(k + 1), out + prefix + stem + ".tga")) return 1;
  }
  std::printf("%d textures in %s\n", count, argv[3]);
  return 0;
}
