// The Texture record: one image on its way through the program, with its
// names, pixel maps at each stage, mask, palettes and nearest-colour tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TextureClass/ImageColours.h"

struct ColourCount;  // palette/Refine.h
struct FileStartPeek;  // base/Platform.h

struct PalEntry {
  unsigned char r = 0, g = 0, b = 0, a = 0;
};

struct WeighedPalEntry {
  unsigned char r = 0, g = 0, b = 0, a = 0;
  float weight = 0.0f;  // share of the image's samples this entry stands for
};

struct Pixel32 {
  unsigned char r = 0, g = 0, b = 0, a = 0;
};

// The red, green and blue weights of the composite distance (palette/Distance.h)
// an image is matched under; green is 32, the others at most 32.
struct ShownWeights {
  int Red = 0, Green = 0, Blue = 0;
  bool operator==(const ShownWeights&) const = default;
};

struct Pixel24 {
  unsigned char r = 0, g = 0, b = 0;
};

constexpr int PaletteEntries = 256;
constexpr int MatchTableSize = 512;

using Palette = std::array<PalEntry, PaletteEntries>;

struct ColorBinTable;
class CountedColours;
struct ReductionState;
struct RunSettings;
struct SampleShape;
struct TakenSamples;
// Squared weighted differences by component; empty until a search needs them.
using MatchTable = std::vector<int>;

class Texture {
 public:
  Texture();
  ~Texture();
  Texture(const Texture&) = default;
  Texture& operator=(const Texture&) = default;
  Texture(Texture&&) noexcept = default;
  Texture& operator=(Texture&&) noexcept = default;

  int IDnumber;
  int Status;
  int Modulate;    // read by SmoothPalette; non-zero applies the colour transform
  int MipsNeeded;  // mip levels above full size that sampling visits
  int Dither;      // copy of DitherSetting: 1..100 remaps with error diffusion of that strength
  int DestScaleX;  // output width from the reference directory, 0 = none
  int DestScaleY;  // output height from the reference directory, 0 = none
  int MaskChecked; // mask detection has run for this record
  int MaskFlag;    // the record has a mask colour
  PalEntry MaskColor;
  int BlackForce;   // palette entry 0 is reserved for black or the mask colour
  int TargetColors; // number of palette colours to reduce to
  int MakeStream;   // keep the raw index map of an 8-bit input in StreamMap
  float Importance; // per-image sample weight (every sample still counts 1)

  std::string InFileName;
  std::string OutFileName;
  std::string BaseFileName;

  int ImageHeight;
  int ImageWidth;

  std::vector<Pixel24> Bit24Map;
  std::vector<Pixel32> Bit32Map;            // the image as read, top row first
  std::vector<unsigned char> Input8BitField;  // indices of an 8-bit input
  std::vector<unsigned char> InMask;        // 255 mask colour, 254 near it, 0 not masked
  std::vector<unsigned char> StreamMap;     // raw index map kept for stream maps

  int TempHeight;
  int TempWidth;
  std::vector<Pixel32> TempMap;       // the image scaled to the level being worked on
  std::vector<unsigned char> TempMask;  // 255 forces output index 0; empty when no mask is in use
  // At scale 1 with no mask in use, level 0 is the image itself: TempMap stays
  // empty and Level() is Bit32Map (unless too many of its transparent pixels
  // have a colour to clear, see below).
  bool LevelIsImage = false;
  bool CopyLevelZero = false;  // makes level 0 a copy all the same (tests compare the two)
  // The level being worked on: TempMap, or the image itself.
  const std::vector<Pixel32>& Level() const { return LevelIsImage ? Bit32Map : TempMap; }
  // Sampling clears the colour of the fully transparent pixels of the level it
  // samples, and whoever reads the level after it sees them cleared. A level
  // that is the image is cleared only while it is read (LevelInUse), so that
  // Bit32Map stays the image as read: the colours cleared are kept to be put back.
  bool LevelCleared = false;
  struct ClearedPixel {
    uint32_t Index;
    Pixel32 Was;
  };
  std::vector<ClearedPixel> ClearedPixels;  // of Bit32Map, found when the level was made
  bool ImageCleared = false;                // Bit32Map holds them cleared now
  int LevelReaders = 0;                     // LevelInUse objects alive
  // Holds the level as its readers must see it: the image with the colours of
  // transparent pixels cleared, while it is alive, where sampling cleared them.
  class LevelInUse {
   public:
    explicit LevelInUse(Texture& t);
    ~LevelInUse();
    LevelInUse(const LevelInUse&) = delete;
    LevelInUse& operator=(const LevelInUse&) = delete;

   private:
    Texture& Tex;
  };
  // Drops the level being worked on (not the levels put aside).
  void ReleaseLevel();
  // What TempMap and TempMask were scaled from: a scaling asked for again from
  // the same maps at the same size keeps them (retry passes, the remap). Code
  // that changes Bit32Map or InMask in place calls ReleaseScaled first.
  struct ScaleSource {
    const Pixel32* Pixels = nullptr;
    size_t PixelCount = 0;
    const unsigned char* Mask = nullptr;
    size_t MaskCount = 0;
    int Width = 0, Height = 0, FactorU = 0, FactorV = 0, Level = -1;
    bool operator==(const ScaleSource&) const = default;
  };
  ScaleSource ScaledFrom;
  // Other scaled levels of the same maps, put aside while TempMap holds one:
  // every retry pass visits the same levels.
  struct KeptLevel {
    ScaleSource From;
    std::vector<Pixel32> Map;
    std::vector<unsigned char> Mask;
    bool IsImage = false;  // the level is the image itself (Map empty)
    bool Cleared = false;  // LevelCleared of that level
  };
  std::vector<KeptLevel> KeptLevels;
  // The colours of the levels as sampling takes them, and what each level was
  // scaled from: kept with the levels, for the passes of a batch run.
  ImageColours SampledColours;
  std::vector<ScaleSource> SampledColoursFrom;
  // Releases TempMap, TempMask, the levels put aside and their colours.
  void ReleaseScaled();

  int OutHeight;
  int OutWidth;
  std::vector<unsigned char> Bit8Map;  // the 8-bit output, one index per pixel
  // Mip levels below the output that the remap maps to the same palette too
  // (the library's results); level k is the output halved k times.
  int MipMapsWanted = 0;
  struct MipMap {
    std::vector<unsigned char> Indices;
    int Width = 0, Height = 0;
  };
  std::vector<MipMap> MipMaps;

  float MaskTolerance;

  int InputPaletteSize;
  int FinalPaletteSize;
  int WeighedPaletteSize;
  Palette InputPalette;
  Palette FinalPalette;
  std::array<WeighedPalEntry, PaletteEntries> WeighedPalette;
  std::array<float, PaletteEntries> PalWeights;

  MatchTable MatchTableR;
  MatchTable MatchTableG;
  MatchTable MatchTableB;
  MatchTable MatchTableA;
  int LastBestMatch;

  // A batch run may keep the image decoded between the reads of its passes:
  // then the lines its reader printed are printed again at each later read.
  bool KeptDecoded = false;
  // The composite distance's weights for this image's own look under
  // -perceptual (palette/ErrorVisibility.h); all 0 until measured.
  ShownWeights Shown;
  std::string KeptReaderLines;
  size_t KeptBytes = 0;  // what the kept maps count against the run's budget
  // A record whose pixels the library's caller holds: each read takes them
  // from there (it gives false when it cannot) instead of reading InFileName.
  std::function<bool(Texture&)> ReadFromCaller;

  int hFile;  // the input is read whole into memory, so no handle stays open (-1)
  Texture* Associated;

  // Releases the per-image maps (a kept image too); names, palettes, match
  // tables and StreamMap stay.
  void SleepTexture();

  void ShowStats();
  // Adds the image's samples (every level up to MipsLimit sampled) to Bins.
  void SampleColors(const RunSettings& S, ColorBinTable& Bins, int MipsLimit, int MaxAllowed);
  // The same samples taken apart from any table, keyed at Shape's depths, to
  // be added to one later (AddTakenSamples); false (the levels scaled all the
  // same) for an image of more than MaxTakenSamples samples or when memory ran out.
  bool TakeSamples(const RunSettings& S, const SampleShape& Shape, int MipsLimit, TakenSamples& Out);
  // Scales each level a sampling pass visits, as SampleColors does, and calls
  // Visit with the level's pixels (null for an image without any), size and
  // forced-bins flag; a false return stops the walk. The pixels are read as
  // they are: the colours sampling clears in transparent pixels may be there.
  using LevelVisitor = std::function<bool(const Pixel32* Pixels, int Width, int Height, int ForceBins)>;
  void VisitSampledLevels(const RunSettings& S, int MipsLimit, const LevelVisitor& Visit);
  // Reduces Bins to TargetColors (Reduction: the working arrays) and makes it the palette.
  void QuantizePalette(const RunSettings& S, ColorBinTable& Bins, ReductionState& Reduction);
  // Counts the colours of the image at output size as the remap will match
  // them (palette/ExactPalette.h), scaling the level if need be.
  void CountRemappedColours(const RunSettings& Run, CountedColours& Out);
  // Makes the palette exactly the counted colours, which fit TargetColors,
  // with entry 0 and the order of a reduced palette.
  void TakeExactPalette(const CountedColours& Colours, const RunSettings& Run);
  void QuantizeWeighedPalette(const RunSettings& S, ColorBinTable& Bins, ReductionState& Reduction);
  // Maps the image at output size to FinalPalette under S's distance (with
  // error diffusion of strength Dither), and the mip levels MipMapsWanted asks for.
  void CreateBit8Map(const RunSettings& S);
  // Maps the level in TempMap to the palette into Out (MaskStep: masked pixels get entry 0).
  void RemapScaledLevel(const RunSettings& S, std::vector<unsigned char>& Out, bool MaskStep) const;
  // The distinct colours of the image at output size, as the remap will see
  // them (under -perceptual weighed by visibility, which also sets Shown,
  // unless ForOwnPalette and FinalPalette holds every colour).
  std::vector<ColourCount> RemapColours(const RunSettings& S, bool ForOwnPalette = false);
  // Refines FinalPalette against Colours in up to Passes passes and says how it went.
  void RefineFinalPalette(const std::vector<ColourCount>& Colours, int Passes, const RunSettings& S);
  int WriteBit8Map();
  int WriteBit24Map();
  void SortPaletteByBrightness(const RunSettings& S);
  void SmoothPalette();
  void DetectAndEqualizeMask(const RunSettings& S);
  int ReadTextureFile();
  int ReadPCXFile();
  int ReadTGAFile();
  // Debug: the -debug line first.
  void CreateBumpMap(float BumpBias, bool Debug = false);
  void CreateStreamMap(float StreamValue, bool Debug = false);

  // Decodes an image file already held in memory, exactly as ReadTextureFile
  // does after reading the file named by InFileName.
  int ReadTextureData(const unsigned char* Data, size_t Size);

 private:
  friend struct TextureTestAccess;

  void ScaleTexture(const RunSettings& S, int MipLevel);
  // Clears (or puts back) the colours in ClearedPixels in Bit32Map.
  void ClearImage();
  void RestoreImage();
  // Scales each level a sampling visits and calls Sample(width, height,
  // forced bins) with it in TempMap; a false return stops the walk.
  using LevelSampler = std::function<bool(int Width, int Height, int ForceBins)>;
  void ForEachSampledLevel(const RunSettings& S, int MipsLimit, const LevelSampler& Sample);
  void FixPalette(const RunSettings& S, const ColorBinTable& Bins);
  // Entry 0 for black (or the mask colour) ahead of the FinalPaletteSize
  // colours: always when BlackForce, else when the palette is not full.
  void InsertReservedEntry(const RunSettings& S);
  void FixWeighedPalette(const RunSettings& S, const ColorBinTable& Bins);
  void DetectMainMask(const RunSettings& S);
  void CreateMainMask(const RunSettings& S);
  int BestColor(int r, int g, int b, int a);
  void BuildColorMatchTables();

  // --- image files: working state of the readers ---
  std::vector<unsigned char> FileData;  // the whole input file while it is decoded
  // The pixel map of a large true-colour PNG, made (its pages given back)
  // before the file is read, so that the file and the pixels are never held
  // in full at once: the decoder fills it as it gives the file back.
  std::vector<Pixel32> MapBeforeRead;
  // A large true-colour PNG's map, made from the file's header before the file is read.
  FileStartPeek LargePngPeek();
  void PrepareLargePngMap(const unsigned char* Header, uint64_t FileBytes);
  int ReadBMPFile();
  int ReadPNGFile();
  int ReadJPEGFile();
  int ReadWebPFile();
  int ReadGIFFile();
  // --- end image files ---
};

// The batch queue.
extern std::vector<Texture> TextureList;

constexpr int InitialQueueSize = 1024;
