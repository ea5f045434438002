// WriteBit8Map with the 8-bit BMP writer, and the true-colour WriteBit24Map.
#include <cstdio>

#include "imagefiles/ImageFiles.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"

namespace {

// Writes a texture to its output file, either as palette indices with their palette or as 32-bit
// pixels. The two Texture methods check that the map covers the stated size and pick a writer by
// the output flags. The BMP and Targa writers here check the size and get any row buffer before
// they create the file, then write the header and the rows from the bottom up. They return what
// FinishOutputFile gives, and 0 when the size is refused or the row buffer cannot be had.
constexpr uint32_t BitmapPaletteBytes = 4 * PaletteEntries;
constexpr int32_t BitmapPelsPerMeter = 100;
constexpr uint32_t BitmapSRGB = 0x73524742;  // colour space tag "sRGB" of the 108-byte header
constexpr uint64_t BitmapLargestSide = 0x7FFFFFFF;  // biWidth and biHeight are signed 32-bit

// Bytes of one row padded to a multiple of 4.
uint64_t PaddedRow(uint64_t RowBytes) { return (RowBytes + 3) & ~uint64_t(3); }

// InfoSize alone decides the form: a size above BitmapInfoHeaderSize brings bit-field compression,
// channel masks and the colour space tag. Such a size must go with 32 bits per pixel and no
// palette, as WriteBMPTrueColour passes it.
void WriteBitmapHeaders(FastFileClass& File, int Width, int Height, int Bits, uint32_t InfoSize,
                        uint32_t PaletteBytes, uint32_t ImageBytes) {
  FBitmapFileHeader F;
  F.bfType = BitmapSignature;
  // Pixel data starts after the headers and the palette: 14 + 40 + 1024 = 1078 for an 8-bit file,
  // 14 + 108 + 0 = 122 for one with alpha.
  F.bfOffBits = uint32_t(BitmapFileHeaderSize) + InfoSize + PaletteBytes;
  F.bfSize = F.bfOffBits + ImageBytes;
  FBitmapInfoHeader I;
  I.biSize = InfoSize;
  I.biWidth = Width;
  I.biHeight = Height;  // positive: bottom row first
  I.biPlanes = 1;
  I.biBitCount = uint16_t(Bits);
  I.biCompression = InfoSize > BitmapInfoHeaderSize ? BitmapBitfields : BitmapRGB;
  I.biSizeImage = ImageBytes;
  I.biXPelsPerMeter = BitmapPelsPerMeter;
  I.biYPelsPerMeter = BitmapPelsPerMeter;
  std::vector<unsigned char> bytes;
  EncodeHeader(F, bytes);
  EncodeHeader(I, bytes);
  // The masks stand in the order red, green, blue, alpha. They describe the pixel bytes blue,
  // green, red, alpha read as one little-endian number, so red, the third byte, is 0x00FF0000.
  if (InfoSize > BitmapInfoHeaderSize) {
    // Channel masks with alpha, so that the fourth byte is read as alpha.
    put_u32le(bytes, 0x00FF0000u);
    put_u32le(bytes, 0x0000FF00u);
    put_u32le(bytes, 0x000000FFu);
    put_u32le(bytes, 0xFF000000u);
    put_u32le(bytes, BitmapSRGB);
    // Fills the header up to the offset stored in bfOffBits, so that the first row lands there: 14
    // + 40 + 20 = 74 bytes are encoded so far, and 48 zeros bring them to 122.
    bytes.resize(BitmapFileHeaderSize + InfoSize, 0);  // end points and gamma unused
  }
  File.Write(bytes.data(), bytes.size());
}

int WriteBMP8(const std::string& Name, int Width, int Height, const unsigned char* Pixels, const Palette& Pal) {
  // A width of 5 gives a stride of 8 and so 3 padding bytes per row; a width of 8 stays 8 and
  // needs none.
  const uint64_t stride = PaddedRow(uint64_t(Width));
  const uint64_t imageBytes = stride * uint64_t(Height);
  if (!CheckOutputSize(Name, Width, Height, BitmapLargestSide,
                       BitmapFileHeaderSize + BitmapInfoHeaderSize + BitmapPaletteBytes + imageBytes))
    return 0;
  FastFileClass file;
  file.CreateNewFile(Name);
  if (file.GetError()) return ReportOpenFailure(" Could not open BMP file %s for writing.\n", Name);
  WriteBitmapHeaders(file, Width, Height, 8, BitmapInfoHeaderSize, BitmapPaletteBytes, uint32_t(imageBytes));
  for (int i = 0; i < PaletteEntries; ++i) {
    const PalEntry& e = Pal[size_t(i)];
    // BMP stores palette colours blue first. The fourth byte, reserved in the format, carries the
    // alpha here.
    const unsigned char entry[4] = {e.b, e.g, e.r, e.a};
    file.Write(entry, 4);
    if (DebugInfo) LogPrintf(" Palette color %i rgba %i %i %i %i \n", i, e.r, e.g, e.b, e.a);
  }
  const unsigned char zeros[4] = {0, 0, 0, 0};
  const size_t padding = size_t(stride) - size_t(Width);
  // The map holds its top row first while the positive biHeight promises the bottom one first, so
  // the rows are taken in reverse.
  for (int row = Height - 1; row >= 0; --row) {
    file.Write(Pixels + size_t(row) * size_t(Width), size_t(Width));
    if (padding) file.Write(zeros, padding);
  }
  return FinishOutputFile(file, Name);
}

// A row buffer of Bytes zero bytes; the zeros past the pixels pad each row.
bool AllocateRow(std::vector<unsigned char>& Row, uint64_t Bytes, const std::string& Name) {
  // Both callers ask for the row before they create the file, so a failure here ends the write
  // before any image data goes out.
  if (AllocateMap(Row, size_t(Bytes))) return true;
  LogPrintf("Out of memory.");
  RemoveProbedFileIfUnwritten(Name);
  return false;
}

// The rows bottom row first, each pixel as blue, green, red and, with Alpha, alpha.
void WriteTrueColourRows(FastFileClass& File, const Pixel32* Pixels, int Width, int Height, bool Alpha,
                         std::vector<unsigned char>& Row) {
  const int bytesPerPixel = Alpha ? 4 : 3;
  for (int y = Height - 1; y >= 0; --y) {
    const Pixel32* src = Pixels + size_t(y) * size_t(Width);
    unsigned char* dst = Row.data();
    for (int x = 0; x < Width; ++x, dst += bytesPerPixel) {
      dst[0] = src[x].b;
      dst[1] = src[x].g;
      dst[2] = src[x].r;
      if (Alpha) dst[3] = src[x].a;
    }
    // Writes the whole buffer, padding included. At width 5 without alpha a BMP row is 15 pixel
    // bytes and 1 zero; dst never reaches that zero, so it holds for every row. Targa rows have no
    // padding, and their buffer is exactly 15 bytes.
    File.Write(Row.data(), Row.size());
  }
}

bool AllOpaque(const std::vector<Pixel32>& Map) {
  for (const Pixel32& p : Map)
    if (p.a != 255) return false;
  return true;
}

int WriteBMPTrueColour(const std::string& Name, int Width, int Height, const Pixel32* Pixels, bool Alpha) {
  const int bytesPerPixel = Alpha ? 4 : 3;
  // Only the longer header has a mask for alpha; opaque images get the short one with 24 bits per
  // pixel.
  const uint32_t infoSize = Alpha ? uint32_t(BitmapV4HeaderSize) : uint32_t(BitmapInfoHeaderSize);
  const uint64_t rowBytes = uint64_t(Width) * uint64_t(bytesPerPixel);
  const uint64_t stride = PaddedRow(rowBytes);
  const uint64_t imageBytes = stride * uint64_t(Height);
  if (!CheckOutputSize(Name, Width, Height, BitmapLargestSide, BitmapFileHeaderSize + infoSize + imageBytes))
    return 0;
  std::vector<unsigned char> row;
  if (!AllocateRow(row, stride, Name)) return 0;
  FastFileClass file;
  file.CreateNewFile(Name);
  if (file.GetError()) return ReportOpenFailure(" Could not open BMP file %s for writing.\n", Name);
  WriteBitmapHeaders(file, Width, Height, bytesPerPixel * 8, infoSize, 0, uint32_t(imageBytes));
  WriteTrueColourRows(file, Pixels, Width, Height, Alpha, row);
  return FinishOutputFile(file, Name);
}

int WriteTGATrueColour(const std::string& Name, int Width, int Height, const Pixel32* Pixels, bool Alpha) {
  // Targa keeps each side in 16 bits, so the limit must be tested before the casts to uint16_t
  // below, which would drop the higher bits.
  if (!CheckOutputSize(Name, Width, Height, LargestSide16, 0)) return 0;
  const int bytesPerPixel = Alpha ? 4 : 3;
  std::vector<unsigned char> row;
  if (!AllocateRow(row, uint64_t(Width) * uint64_t(bytesPerPixel), Name)) return 0;
  FastFileClass file;
  file.CreateNewFile(Name);
  if (file.GetError()) return ReportOpenFailure(" Could not open TGA file %s for writing.\n", Name);
  FTGAFileHeader T;
  // Type 2 is uncompressed true colour.
  T.ImageType = 2;
  T.XSize = uint16_t(Width);
  T.YSize = uint16_t(Height);
  T.BPix = uint8_t(bytesPerPixel * 8);
  T.ImageDesc = Alpha ? 8 : 0;  // alpha bits; origin at the bottom left
  std::vector<unsigned char> header;
  EncodeHeader(T, header);
  file.Write(header.data(), header.size());
  WriteTrueColourRows(file, Pixels, Width, Height, Alpha, row);
  return FinishOutputFile(file, Name);
}

}  // namespace

int Texture::WriteBit8Map() {
  // The signs are tested first, because a negative side cast to size_t would make the product
  // meaningless. A map larger than needed passes.
  if (OutWidth <= 0 || OutHeight <= 0 || Bit8Map.size() < size_t(OutWidth) * size_t(OutHeight))
    return ReportWriteFailure(OutFileName);
  // When several flags are set the first match wins: BMP, PCX, Targa, then PNG.
  if (BmpOut) return WriteBMP8(OutFileName, OutWidth, OutHeight, Bit8Map.data(), FinalPalette);
  if (PcxOut) return WritePCXFile(OutFileName, OutWidth, OutHeight, Bit8Map.data(), FinalPalette.data());
  if (TgaOut) return WriteTGAFile(OutFileName, OutWidth, OutHeight, Bit8Map.data(), FinalPalette.data());
  if (PngOut) return WritePNGFileInPlace(OutFileName, OutWidth, OutHeight, Bit8Map, FinalPalette.data());
  RemoveProbedFileIfUnwritten(OutFileName);  // no format chosen: nothing written
  return 0;
}

int Texture::WriteBit24Map() {
  if (ImageWidth <= 0 || ImageHeight <= 0 || Bit32Map.size() < size_t(ImageWidth) * size_t(ImageHeight))
    return ReportWriteFailure(OutFileName);
  // The 32-bit forms only when some pixel is not opaque, so that no alpha is lost.
  const bool alpha = !AllOpaque(Bit32Map);
  // BMP is the default here, unlike in WriteBit8Map: it is written when BmpOut is set and also
  // when neither TgaOut nor PngOut is.
  if (TgaOut && !BmpOut) return WriteTGATrueColour(OutFileName, ImageWidth, ImageHeight, Bit32Map.data(), alpha);
  if (PngOut && !BmpOut) return WritePNG32File(OutFileName, ImageWidth, ImageHeight, Bit32Map.data(), alpha);
  return WriteBMPTrueColour(OutFileName, ImageWidth, ImageHeight, Bit32Map.data(), alpha);
}
