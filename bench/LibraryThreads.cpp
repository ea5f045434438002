// Throughput of the C library from several threads: T threads quantize real
// textures for a fixed time, either all with one option set or each with an
// option set of its own, and the calls per second are printed for each
// (threads, option sets) pair; then the same for batches, each call a batch of
// BatchImages textures made into one common palette (tintform_batch_run 1)
// or into clustered ones (tintform_batch_run 3), every image remapped. The
// library is opened by path, so that two builds of it can be measured side by
// side in one run, interleaved:
//
//   library_threads SECONDS LIBRARY [LIBRARY...] -- TEXTURE...
//
// Each line: call (quantize, batch1 or batch3), library, threads, option sets,
// calls made, calls per second.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TextureClass/TextureClass.h"
#include "base/MessageLog.h"
#include "base/ProgramSettings.h"
#include "driver/Switches.h"

namespace {

struct Library {
  std::string Path;
  void* (*OptionsNew)() = nullptr;
  int (*OptionsParse)(void*, int, const char* const*) = nullptr;
  void (*OptionsFree)(void*) = nullptr;
  int (*Quantize)(const void*, const unsigned char*, int, int, void**) = nullptr;
  void (*ResultFree)(void*) = nullptr;
  void* (*BatchNew)(const void*) = nullptr;
  int (*BatchAdd)(void*, const void*, int, int, size_t, int) = nullptr;
  int (*BatchRun)(void*, int) = nullptr;
  void (*BatchFree)(void*) = nullptr;
};

constexpr int BatchImages = 4;  // textures per batch
constexpr int RgbaOrder = 0;    // TINTFORM_RGBA

template <class F>
bool Find(void* Handle, const char* Name, F& Out) {
  Out = reinterpret_cast<F>(::dlsym(Handle, Name));
  return Out != nullptr;
}

bool Open(const std::string& Path, Library& L) {
  void* h = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  L.Path = Path;
  return Find(h, "tintform_options_new", L.OptionsNew) && Find(h, "tintform_options_parse", L.OptionsParse) &&
         Find(h, "tintform_options_free", L.OptionsFree) && Find(h, "tintform_quantize", L.Quantize) &&
         Find(h, "tintform_result_free", L.ResultFree) && Find(h, "tintform_batch_new", L.BatchNew) &&
         Find(h, "tintform_batch_add", L.BatchAdd) && Find(h, "tintform_batch_run", L.BatchRun) &&
         Find(h, "tintform_batch_free", L.BatchFree);
}

struct Image {
  std::vector<unsigned char> Rgba;
  int W = 0, H = 0;
};

bool Load(const std::string& Name, Image& Out) {
  Texture t;
  t.InFileName = Name;
  MessageLog Quiet(LogMode::Collect);
  const LogScope Scope(Quiet);
  if (!t.ReadTextureFile() || t.Bit32Map.empty()) return false;
  Out.W = t.ImageWidth;
  Out.H = t.ImageHeight;
  for (const Pixel32& p : t.Bit32Map) Out.Rgba.insert(Out.Rgba.end(), {p.r, p.g, p.b, p.a});
  return true;
}

// Sixteen option sets that differ in what they make but cost about the same.
std::vector<std::string> OptionSet(int k) {
  const int Colours[] = {256, 128, 64, 32};
  std::vector<std::string> s{"-colors", std::to_string(Colours[k % 4])};
  if (k / 4 % 2) s.push_back("-rgb");
  if (k / 8 % 2) s.insert(s.end(), {"-dither", "40"});
  return s;
}

// One batch of BatchImages textures from Next on, made into Palettes palettes; true when it ran.
bool RunBatch(const Library& L, const void* Options, const std::vector<Image>& Images, size_t& Next, int Palettes) {
  void* b = L.BatchNew(Options);
  for (int k = 0; k < BatchImages; ++k) {
    const Image& im = Images[Next++ % Images.size()];
    L.BatchAdd(b, im.Rgba.data(), im.W, im.H, 4 * static_cast<size_t>(im.W), RgbaOrder);
  }
  const bool ok = L.BatchRun(b, Palettes) == 0;
  L.BatchFree(b);
  return ok;
}

// Calls made in Seconds by Threads threads, thread t using option set t % Sets:
// single images (Palettes 0) or batches making Palettes palettes.
long long Measure(const Library& L, const std::vector<Image>& Images, int Threads, int Sets, double Seconds,
                  int Palettes) {
  std::vector<void*> Options;
  for (int k = 0; k < Sets; ++k) {
    void* o = L.OptionsNew();
    const std::vector<std::string> s = OptionSet(k);
    std::vector<const char*> argv;
    for (const std::string& w : s) argv.push_back(w.c_str());
    if (L.OptionsParse(o, static_cast<int>(argv.size()), argv.data()) != 0) std::exit(2);
    Options.push_back(o);
  }
  std::atomic<bool> Stop{false};
  std::atomic<long long> Calls{0};
  std::vector<std::thread> Pool;
  for (int t = 0; t < Threads; ++t)
    Pool.emplace_back([&, t] {
      size_t Next = static_cast<size_t>(t);
      const void* o = Options[static_cast<size_t>(t % Sets)];
      while (!Stop.load(std::memory_order_relaxed)) {
        if (Palettes > 0) {
          if (RunBatch(L, o, Images, Next, Palettes)) ++Calls;
          continue;
        }
        const Image& im = Images[Next++ % Images.size()];
        void* r = nullptr;
        if (L.Quantize(o, im.Rgba.data(), im.W, im.H, &r) == 0) ++Calls;
        L.ResultFree(r);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  Stop = true;
  for (std::thread& th : Pool) th.join();
  for (void* o : Options) L.OptionsFree(o);
  return Calls.load();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: library_threads SECONDS LIBRARY [LIBRARY...] -- TEXTURE...\n");
    return 2;
  }
  const double Seconds = std::atof(argv[1]);
  std::vector<Library> Libraries;
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    Library L;
    if (!Open(argv[i], L)) {
      std::fprintf(stderr, "cannot open %s: %s\n", argv[i], ::dlerror());
      return 2;
    }
    Libraries.push_back(L);
  }
  ResetAllSettings();
  char Program[] = "library_threads";
  char* NoSwitches[] = {Program, nullptr};
  parse_switches(ProgramSettings(), 1, NoSwitches);
  std::vector<Image> Images;
  for (++i; i < argc; ++i) {
    Image im;
    if (Load(argv[i], im)) Images.push_back(std::move(im));
  }
  if (Images.empty() || Libraries.empty()) return 2;
  std::printf("call\tlibrary\tthreads\toption_sets\tcalls\tcalls_per_s\n");
  const std::vector<std::pair<int, int>> Pairs{{1, 1}, {4, 1}, {4, 4}, {15, 1}, {15, 15}};
  for (const int Palettes : {0, 1, 3})
    for (const auto& [Threads, Sets] : Pairs) {
      // Interleaved: each library in turn for the same pair.
      for (const Library& L : Libraries) {
        const long long Calls = Measure(L, Images, Threads, Sets, Seconds, Palettes);
        std::printf("%s\t%s\t%d\t%d\t%lld\t%.1f\n", Palettes == 0 ? "quantize" : Palettes == 1 ? "batch1" : "batch3",
                    L.Path.c_str(), Threads, Sets, Calls, static_cast<double>(Calls) / Seconds);
        std::fflush(stdout);
      }
    }
  return 0;
}
