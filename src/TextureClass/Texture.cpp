#include "TextureClass/TextureClass.h"

#include <atomic>

namespace {
std::atomic<int> UniqueID{0};  // serial number of the next record constructed, on any thread
}

std::vector<Texture> TextureList;  // records are made as the queue fills

Texture::Texture()
    : IDnumber(UniqueID++),
      Status(0),
      Modulate(0),
      MipsNeeded(0),
      Dither(0),
      DestScaleX(0),
      DestScaleY(0),
      MaskChecked(0),
      MaskFlag(0),
      BlackForce(0),
      TargetColors(0),
      MakeStream(0),
      Importance(1.0f),
      ImageHeight(0),
      ImageWidth(0),
      TempHeight(0),
      TempWidth(0),
      OutHeight(0),
      OutWidth(0),
      MaskTolerance(0.0f),
      InputPaletteSize(0),
      FinalPaletteSize(0),
      WeighedPaletteSize(0),
      InputPalette{},
      FinalPalette{},
      WeighedPalette{},
      PalWeights{},
      MatchTableR{},
      MatchTableG{},
      MatchTableB{},
      MatchTableA{},
      LastBestMatch(-1),
      hFile(-1),
      Associated(nullptr) {}

Texture::~Texture() = default;

void Texture::SleepTexture() {
  // clear() alone keeps the capacity; swapping with an empty vector gives it back.
  std::vector<Pixel24>().swap(Bit24Map);
  std::vector<Pixel32>().swap(Bit32Map);
  std::vector<Pixel32>().swap(MapBeforeRead);
  std::vector<unsigned char>().swap(Input8BitField);
  std::vector<unsigned char>().swap(Bit8Map);
  std::vector<MipMap>().swap(MipMaps);
  ReleaseScaled();
  std::vector<unsigned char>().swap(InMask);
  KeptDecoded = false;
  std::string().swap(KeptReaderLines);
  KeptBytes = 0;
}
