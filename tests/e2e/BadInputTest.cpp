// Bad command lines and bad input files, run against the binary: each gets its
// message and exit status, and a run that cannot write leaves no file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ListDir;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

using Bytes = std::vector<unsigned char>;

// Width and height of each readable test image. The generators lean on it: 8 is a multiple of 4,
// so 24-bit and 8-bit BMP rows need no padding, and the largest PCX index is 63 * 2 = 126. A side
// of 10 would reach 198, where a PCX byte means a run count.
constexpr int Side = 8;

// Appends the low byte first, as BMP, TGA and deflate's stored-block lengths need it. Bits above
// the lowest 16 are dropped.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
// Low half first, so the four bytes come out little-endian: 54 becomes 36 00 00 00 in hex.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// PNG stores its lengths, sizes and checksums high byte first, as the Adler-32 at the end of a
// zlib stream is too. The shift must be signed, since the loop ends when it reaches -8.
void Put32BE(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}
// Overwrites four bytes in place, little-endian, and never grows the buffer: At + 3 must already
// be inside it. It patches header fields after BmpHeader has filled them with defaults.
void Set32(Bytes& b, size_t At, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[At + i] = static_cast<unsigned char>(v >> (8 * i));
}
// The two-byte form of Set32, with the same demand that the bytes already exist.
void Set16(Bytes& b, size_t At, unsigned v) {
  b[At] = static_cast<unsigned char>(v);
  b[At + 1] = static_cast<unsigned char>(v >> 8);
}

// Clamps n to the buffer's size, so a cut longer than the file yields a whole copy and not a
// shortened one.
Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

// Each channel stays within a byte without wrapping: for i = 63 the values are 252, 66 and 150.
// Alpha is 255 throughout, so no pixel is transparent.
std::vector<Pixel32> Pattern() {
  std::vector<Pixel32> px(Side * Side);
  for (int i = 0; i < Side * Side; ++i)
    px[i] = {static_cast<unsigned char>(i * 4), static_cast<unsigned char>(255 - i * 3),
             static_cast<unsigned char>(i % 5 * 50), 255};
  return px;
}

// An 8 x 8 PCX without runs: every index below 192 is stored as itself.
Bytes MakePCX(unsigned XMin, unsigned YMin, unsigned XMax, unsigned YMax) {
  // The header is a fixed 128 bytes, zero where nothing is set below. With the 64 indices, the
  // marker and the 768 palette bytes, the file has 961 bytes.
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  // The window's corners are inclusive, so 0..7 means 8 pixels. They change only the header: the
  // data below is 8 x 8 whatever window is claimed.
  Set16(b, 4, XMin);
  Set16(b, 6, YMin);
  Set16(b, 8, XMax);
  Set16(b, 10, YMax);
  // One plane of 8 bytes per row, which makes the image 8-bit indexed.
  b[65] = 1;
  Set16(b, 66, Side);
  for (int i = 0; i < Side * Side; ++i) b.push_back(static_cast<unsigned char>(i * 2));
  // The value 12 marks the 256-colour palette that follows as the last 768 bytes of the file.
  b.push_back(12);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {static_cast<unsigned char>(i), 0, static_cast<unsigned char>(255 - i)});
  return b;
}

// A 24-bit BMP header with the given size fields and no pixel data.
Bytes BmpHeader(uint32_t Width, uint32_t Height, unsigned Bits) {
  Bytes b = {'B', 'M'};
  // The file size field covers the headers alone and is not updated when callers append a palette
  // or pixels.
  Put32(b, 54);
  Put32(b, 0);
  // Offset 10 holds where the pixels start. Callers that insert a palette must patch it with
  // Set32, or the palette would be read as pixels.
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, Width);
  Put32(b, Height);
  Put16(b, 1);
  Put16(b, Bits);
  // Compression, image size, both resolutions and the two colour counts, all zero. The fifth of
  // them, biClrUsed, lies at offset 46; zero there means the full 256 entries for an 8-bit image.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  return b;
}

// An 18-byte header for an uncompressed true-colour image (type 2) with 32 bits per pixel, 8 of
// them alpha. No pixels follow, so a test on it is about the size fields.
Bytes TgaHeader(unsigned Width, unsigned Height) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(b, Width);
  Put16(b, Height);
  b.push_back(32);
  b.push_back(8);
  return b;
}

// The checksum PNG asks for, worked bit by bit with no table. It starts from all ones and is
// inverted at the end; a wrong value would spoil the chunks of the good PNG too.
uint32_t Crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a one is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// The length counts the body alone, while the checksum covers type and body; joining these two in
// one buffer lets Crc32 run over them in a single pass. Type must have at least four characters.
// An empty body still gives 12 bytes, as for IEND.
void PngChunk(Bytes& png, const char* Type, const Bytes& Body) {
  Put32BE(png, static_cast<uint32_t>(Body.size()));
  Bytes typed(Type, Type + 4);
  typed.insert(typed.end(), Body.begin(), Body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  Put32BE(png, Crc32(typed.data(), typed.size()));
}

// An RGB PNG whose image data is one stored (uncompressed) deflate block.
Bytes MakePNG(uint32_t Width, uint32_t Height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32BE(ihdr, Width);
  Put32BE(ihdr, Height);
  // Bit depth 8 and colour type 2 (RGB), then default compression, default filtering and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  Bytes raw;
  for (int y = 0; y < Side; ++y) {
    // Each row starts with its filter byte, 0 for none. The raw data is thus 8 * (1 + 24) = 200
    // bytes, whatever Width and Height claim.
    raw.push_back(0);
    for (int x = 0; x < Side * 3; ++x) raw.push_back(static_cast<unsigned char>(x * 10 + y));
  }
  // Two bytes of zlib header, then a byte that marks a stored block as the last one.
  Bytes z = {0x78, 0x01, 0x01};
  Put16(z, static_cast<unsigned>(raw.size()));
  // A stored block repeats its length with all bits inverted: 200 is written as C8 00, then 37 FF.
  // The length has 16 bits, so raw must stay below 65536 bytes.
  Put16(z, static_cast<unsigned>(~raw.size() & 0xFFFF));
  z.insert(z.end(), raw.begin(), raw.end());
  // Adler-32 of the uncompressed bytes. The second sum adds the already updated first one, so the
  // order of the two lines matters.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32BE(z, (b << 16) | a);
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", {});
  return png;
}

// Every input of the table, in one folder.
void MakeInputs(const TempDir& Dir) {
  std::vector<Pixel32> px = Pattern();
  testsupport::WriteTestTGA32(Dir.File("in.tga"), Side, Side, px);
  testsupport::WriteTestBMP24(Dir.File("in.bmp"), Side, Side, px);
  // The good files are read back so that the cut copies differ from them only in length.
  Bytes tga = ReadFileBytes(Dir.File("in.tga"));
  Bytes bmp = ReadFileBytes(Dir.File("in.bmp"));
  Bytes pcx = MakePCX(0, 0, Side - 1, Side - 1);
  Bytes png = MakePNG(Side, Side);
  WriteFileBytes(Dir.File("in.pcx"), pcx);
  WriteFileBytes(Dir.File("in.png"), png);

  WriteFileBytes(Dir.File("empty.tga"), {});
  // At 31 bytes the text is longer than an 18-byte Targa header, so it is refused for its content
  // and not as too short to read.
  const std::string text = "These are notes, not an image.\n";
  WriteFileBytes(Dir.File("notes.txt"), Bytes(text.begin(), text.end()));
  ::mkdir(Dir.File("folder.tga").c_str(), 0777);

  // Cut copies: inside the first header, inside the second, inside the pixels.
  WriteFileBytes(Dir.File("cut10.bmp"), Cut(bmp, 10));
  WriteFileBytes(Dir.File("cut30.bmp"), Cut(bmp, 30));
  WriteFileBytes(Dir.File("cut100.bmp"), Cut(bmp, 100));
  WriteFileBytes(Dir.File("cut60.pcx"), Cut(pcx, 60));
  // 200 bytes keep the header, all 64 indices, the palette marker and 7 of the 768 palette bytes.
  WriteFileBytes(Dir.File("cut200.pcx"), Cut(pcx, 200));
  WriteFileBytes(Dir.File("cut10.tga"), Cut(tga, 10));
  WriteFileBytes(Dir.File("cut40.tga"), Cut(tga, 40));
  WriteFileBytes(Dir.File("cut20.png"), Cut(png, 20));
  WriteFileBytes(Dir.File("cut60.png"), Cut(png, 60));
  // The 12 bytes are the whole IEND chunk. The other 6 are the IDAT checksum and the last two
  // bytes of the Adler-32, so all 200 bytes of image data are still present.
  WriteFileBytes(Dir.File("cut-end.png"), Cut(png, png.size() - 12 - 6));  // inside the last data bytes

  // Absurd sizes in each header.
  Bytes hugeBmp = BmpHeader(0x7FFFFFFF, 0x7FFFFFFF, 24);
  hugeBmp.resize(hugeBmp.size() + 64, 0);
  WriteFileBytes(Dir.File("huge.bmp"), hugeBmp);
  Bytes wideBmp = BmpHeader(0x80000000u, 2, 24);  // a width of -2^31
  wideBmp.resize(wideBmp.size() + 64, 0);
  WriteFileBytes(Dir.File("negative.bmp"), wideBmp);
  // The inclusive window makes this 65536 x 65536. That product is 2^32, which would wrap to 0 in
  // 32 bits and pass under the pixel limit.
  WriteFileBytes(Dir.File("huge.pcx"), MakePCX(0, 0, 65535, 65535));
  WriteFileBytes(Dir.File("inverted.pcx"), MakePCX(9, 9, 2, 2));
  WriteFileBytes(Dir.File("huge.tga"), TgaHeader(65535, 65535));
  WriteFileBytes(Dir.File("zero.tga"), TgaHeader(0, 8));
  // The largest width and height that PNG allows, over the image data of an 8 x 8 picture.
  WriteFileBytes(Dir.File("huge.png"), MakePNG(0x7FFFFFFF, 0x7FFFFFFF));
  WriteFileBytes(Dir.File("taller.bmp"), Cut(ReadFileBytes(Dir.File("in.bmp")), 54));  // no pixels at all

  // An 8-bit BMP, refused without the 8-bit switch.
  Bytes bmp8 = BmpHeader(Side, Side, 8);
  // Moves the pixel start to 1078, behind the 256 palette entries of 4 bytes inserted next.
  Set32(bmp8, 10, 54 + 1024);
  for (int i = 0; i < 256; ++i) bmp8.insert(bmp8.end(), {static_cast<unsigned char>(i), 0, 0, 0});
  bmp8.resize(bmp8.size() + Side * Side, 3);
  WriteFileBytes(Dir.File("indexed.bmp"), bmp8);

  // An 8-bit BMP whose biClrUsed claims far more entries than fit before its
  // pixel data: three opaque colours, then indices (and unused bytes) that must
  // not be taken as palette entries.
  Bytes shortPal = BmpHeader(Side, Side, 8);
  Set32(shortPal, 10, 54 + 3 * 4);
  Set32(shortPal, 46, 305402420u);
  shortPal.insert(shortPal.end(), {200, 0, 0, 0, 0, 200, 0, 0, 0, 0, 200, 0});
  for (int i = 0; i < Side * Side; ++i) shortPal.push_back(static_cast<unsigned char>(i % 3));
  // Makes room for a reader that wrongly takes 256 entries: its palette would end at 1078 of 1154
  // bytes, and the next 64 bytes are all 1. It would finish without an error but report one colour
  // bin, the text that the table's row forbids, where the right reading gives three.
  shortPal.resize(shortPal.size() + 1024, 1);
  WriteFileBytes(Dir.File("shortpal.bmp"), shortPal);

  // A batch folder whose sub-folders match the wildcard too.
  ::mkdir(Dir.File("tex").c_str(), 0777);
  ::mkdir(Dir.File("tex/sub.tga").c_str(), 0777);
  testsupport::WriteTestTGA32(Dir.File("tex/a.tga"), Side, Side, px);
  // A file inside the matching sub-folder, which would show up in the output if the wildcard went
  // down into it.
  testsupport::WriteTestTGA32(Dir.File("tex/sub.tga/inner.tga"), Side, Side, px);
  ::mkdir(Dir.File("out").c_str(), 0777);

  // Four bytes that are no image, there to be refused as an output; the test compares them after
  // each run.
  WriteFileBytes(Dir.File("taken.bmp"), {'k', 'e', 'e', 'p'});
}

// All regular files below Dir, as relative names.
void ListFiles(const std::string& Dir, const std::string& Prefix, std::vector<std::string>& Out) {
  // Relies on ListDir leaving out "." and "..", since otherwise a folder would be walked again
  // through itself. Folders themselves are not reported, so an empty one left by a run goes
  // unnoticed.
  for (const std::string& n : ListDir(Dir)) {
    struct stat st;
    std::string full = Dir + "/" + n;
    if (::stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(full, Prefix + n + "/", Out);
    else
      Out.push_back(Prefix + n);
  }
}

// Sorted, so that two listings can be compared whatever order the folder was read in.
std::vector<std::string> Files(const TempDir& Dir) {
  std::vector<std::string> out;
  ListFiles(Dir.Path(), "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// One run and what it must leave. Status 0 is success, 1 a failed image or output, 2 a command
// line that was refused. Names in created are relative to the run's folder and must be new: one
// that already exists would be expected twice.
struct BadInputCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> messages;  // each must appear in the output
  std::vector<std::string> created;   // the files the run adds; none for a failed run
  std::vector<std::string> absent = {};  // texts that must not appear
};

// The closing line for an input that failed. Its double space and the space before the line break
// are part of the match.
std::string Failed(const std::string& Name) { return "i) Failed loading image file:  " + Name + " \n"; }

const char* const NotRead = " Couldn't read from input file. ";
const char* const SecondHeader = " Couldn't read 2nd header from input file. ";
const char* const Truncated = " Input file is truncated. ";
const char* const TgaRefused = " Input file is not a supported Targa file.";
// Stops at the opening bracket, so the reason given after it is left open.
const char* const PngRefused = " Input file is not a readable PNG file (";

// Messages are matched as parts of the output, in no set order. A row with an empty message list
// still checks the status and the files. Numbers in the texts follow from the inputs: depths 9090
// print as 8, 1, 8, 1 because 9 is lowered to 8 and 0 raised to 1.
std::vector<BadInputCase> Cases() {
  return {
      // Inputs that cannot be read at all.
      {"missing file", {"missing.tga"}, 1, {" Input file [missing.tga] not found. ", Failed("missing.tga")}, {}},
      {"folder as input", {"folder.tga"}, 1, {" Input file [folder.tga] is not a regular file. ", Failed("folder.tga")}, {}},
      {"empty file", {"empty.tga"}, 1, {NotRead, Failed("empty.tga")}, {}},
      {"text file", {"notes.txt", "notes.bmp"}, 1, {TgaRefused, Failed("notes.txt")}, {}},
      // Files cut short.
      {"bmp cut in file header", {"cut10.bmp", "o.bmp"}, 1, {NotRead, Failed("cut10.bmp")}, {}},
      {"bmp cut in info header", {"cut30.bmp", "o.bmp"}, 1, {SecondHeader, Failed("cut30.bmp")}, {}},
      {"bmp cut in pixels", {"cut100.bmp", "o.bmp"}, 1, {Truncated, Failed("cut100.bmp")}, {}},
      {"bmp without pixels", {"taller.bmp", "o.bmp"}, 1, {Truncated}, {}},
      {"pcx cut in header", {"cut60.pcx", "o.bmp"}, 1, {NotRead, Failed("cut60.pcx")}, {}},
      {"pcx cut in data", {"cut200.pcx", "o.bmp"}, 1, {Truncated, Failed("cut200.pcx")}, {}},
      {"tga cut in header", {"cut10.tga", "o.bmp"}, 1, {NotRead, Failed("cut10.tga")}, {}},
      {"tga cut in pixels", {"cut40.tga", "o.bmp"}, 1, {Truncated, Failed("cut40.tga")}, {}},
      {"png cut in header", {"cut20.png", "o.bmp"}, 1, {Truncated, Failed("cut20.png")}, {}},
      {"png cut in data", {"cut60.png", "o.bmp"}, 1, {Truncated, Failed("cut60.png")}, {}},
      {"png cut before its end", {"cut-end.png", "o.bmp"}, 1, {Truncated, Failed("cut-end.png")}, {}},
      // Absurd sizes.
      {"bmp huge size", {"huge.bmp", "o.bmp"}, 1, {" Image size 2147483647 x 2147483647 is over the limit of 268435456 pixels. "}, {}},
      {"bmp negative width", {"negative.bmp", "o.bmp"}, 1, {" Image size -2147483648 x 2 is not supported. "}, {}},
      {"pcx huge window", {"huge.pcx", "o.bmp"}, 1, {" Image size 65536 x 65536 is over the limit of 268435456 pixels. "}, {}},
      {"pcx inverted window", {"inverted.pcx", "o.bmp"}, 1, {" PCX window 9..2 x 9..2 has no positive size. "}, {}},
      {"tga huge size", {"huge.tga", "o.bmp"}, 1, {" Image size 65535 x 65535 is over the limit of 268435456 pixels. "}, {}},
      {"tga zero width", {"zero.tga", "o.bmp"}, 1, {" Image size 0 x 8 is not supported. "}, {}},
      {"png huge size", {"huge.png", "o.bmp"}, 1, {PngRefused, Failed("huge.png")}, {}},
      {"8-bit bmp without -8", {"indexed.bmp", "o.bmp"}, 1,
       {" Input file is not a 24/32 bit truecolor BMP. Use -8 to override. "}, {}},
      {"8-bit bmp palette longer than its room", {"shortpal.bmp", "o.bmp", "-8"}, 0, {"Color bins: 3 \n"}, {"o.bmp"},
       {"Color bins: 1 \n"}},
      // Outputs that cannot be made.
      {"output folder missing", {"in.tga", "nofolder/out.bmp"}, 1, {"Failed creating file:  nofolder/out.bmp \n"}, {},
       {"Cannot overwrite"}},
      // A missing output folder is made; one that cannot be made says why.
      {"batch into missing folder", {"tex/*.tga", "nofolder/"}, 0, {" File written: nofolder/a.bmp .\n"}, {"nofolder/a.bmp"}},
      {"batch into a file as a folder", {"tex/*.tga", "notes.txt/"}, 1,
       {"Failed creating file:  notes.txt/a.bmp \n Reason: Not a directory \n"}, {}},
      {"single into a missing folder", {"in.tga", "new/deeper/"}, 0, {" File written: new/deeper/in.bmp .\n"}, {"new/deeper/in.bmp"}},
      {"existing output without -o", {"in.tga", "taken.bmp"}, 1,
       {"Failed creating file:  taken.bmp \nCannot overwrite existing file. Use -o option to override. \n"}, {}},
      // A wildcard over a folder with sub-folders queues only the files.
      {"wildcard skips folders", {"tex/*.tga", "out/"}, 0,
       {"Queued for processing: 0 tex/a.tga  \n", " File written: out/a.bmp .\n"}, {"out/a.bmp"},
       {"sub.tga", "Starting processing of"}},
      // Bad switches and values: reported, and nothing is read or written.
      {"unrecognised switch", {"-zzz", "in.tga", "o.bmp"}, 2,
       {" Unrecognized command line argument encountered: [zzz] \n"}, {}},
      {"colours zero", {"in.tga", "o.bmp", "-colors", "0"}, 2,
       {"Target number of colors should be in the range [1..256] \n"}, {}},
      {"colours above 256", {"in.tga", "o.bmp", "-colors", "300"}, 2,
       {"Target number of colors should be in the range [1..256] \n"}, {}},
      {"colours not a number", {"in.tga", "o.bmp", "-colors", "many"}, 2, {}, {}},
      {"value missing at the end", {"in.tga", "o.bmp", "-colors"}, 2, {}, {}},
      {"bins below range", {"in.tga", "o.bmp", "-bins", "10"}, 2, {}, {}},
      {"dither above range", {"in.tga", "o.bmp", "-dither", "101"}, 2, {}, {}},
      {"colmask component above 255", {"in.tga", "o.bmp", "-colmask", "0", "0", "256"}, 2, {}, {}},
      {"negative scale", {"in.tga", "o.bmp", "-scale", "-1", "1"}, 2, {}, {}},
      // A value with text after it is no value: it once gave 1 pixel, 16 colours, 1 pass.
      {"pixels in e-notation", {"in.tga", "o.bmp", "-maxpixels", "1e6"}, 2,
       {" Value [1e6] of switch -maxpixels is not a number. \n"}, {}},
      {"colours with letters after", {"in.tga", "o.bmp", "-colors", "16abc"}, 2,
       {" Value [16abc] of switch -colors is not a number. \n"}, {}},
      {"passes with a fraction", {"in.tga", "o.bmp", "-refine", "1.5"}, 2,
       {" Value [1.5] of switch -refine is not a number. \n"}, {}},
      {"mask with a unit", {"in.tga", "o.bmp", "-mask", "0.5x"}, 2, {" Value [0.5x] of switch -mask is not a number. \n"}, {}},
      // A mistyped switch's value is not taken for the output name.
      {"mistyped switch", {"in.tga", "-colrs", "16"}, 2, {" Unrecognized command line argument encountered: [colrs] \n"}, {}},
      {"unknown long switch", {"in.tga", "--ext", ".8.png"}, 2, {" Unrecognized command line argument encountered: [ext] \n"}, {}},
      // Clamped values are no error.
      {"depths clamped", {"in.tga", "o.bmp", "-depth", "9090"}, 0, {"Component sampling depths: 8, 1, 8, 1\n"},
       {"o.bmp"}},
      {"mask value clamped", {"in.tga", "o.bmp", "-mask", "7"}, 0, {}, {"o.bmp"}},
      // Good inputs of every format, as the control of the rows above.
      {"good tga", {"in.tga", "o.bmp"}, 0, {" File written: o.bmp .\n"}, {"o.bmp"}},
      {"good bmp", {"in.bmp", "o.bmp"}, 0, {" File written: o.bmp .\n"}, {"o.bmp"}},
      {"good pcx", {"in.pcx", "o.bmp"}, 0, {"PCX file read."}, {"o.bmp"}},
      {"good png", {"in.png", "o.bmp"}, 0, {" File written: o.bmp .\n"}, {"o.bmp"}},
      // Bad inputs in the other runs: special maps, shared palettes, palette sources.
      {"bump map of a cut tga", {"cut40.tga", "o.bmp", "-bump", "1"}, 1, {Truncated}, {}},
      {"stream map of a true-colour file", {"in.tga", "o.bmp", "-stream", "2"}, 1,
       {" Error: input file for stream map must be an 8-bit file..."}, {}},
      {"stream map of a cut pcx", {"cut200.pcx", "o.bmp", "-stream", "2"}, 1, {Truncated}, {}},
      {"clean mask of a cut bmp", {"cut100.bmp", "o.bmp", "-outmask"}, 1, {Truncated}, {}},
      {"common palette over a cut tga", {"cut40.tga", "o.bmp", "-commoncolors"}, 1, {Truncated}, {}},
      {"shared palettes over a cut tga", {"cut40.tga", "o.bmp", "-autocommon", "2"}, 1, {Truncated}, {}},
      {"forced palette from a missing file", {"in.tga", "o.bmp", "-palette", "missing.tga"}, 1,
       {" Input file [missing.tga] not found. "}, {}},
      {"forced palette from a cut pcx", {"in.tga", "o.bmp", "-palette", "cut200.pcx"}, 1, {Truncated}, {}},
      {"palette smoothing onto a cut example", {"indexed.bmp", "o.bmp", "-8", "-palsmooth", "-palette", "cut200.pcx"},
       1, {Truncated}, {}},
      {"palette smoothing of a true-colour file", {"in.tga", "o.bmp", "-palsmooth", "-palette", "in.tga"}, 1,
       {" Palette smoothing needs an 8-bit input image: in.tga"}, {}},
  };
}

}  // namespace

TEST(BadInput, EachGetsItsMessageAndStatusAndLeavesNoFileBehind) {
  for (const BadInputCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so that an o.bmp written by one run cannot block or satisfy the
    // next.
    TempDir dir;
    MakeInputs(dir);
    // Must be taken after MakeInputs and before the run, as it is the baseline for what the run
    // added.
    std::vector<std::string> before = Files(dir);
    Bytes taken = ReadFileBytes(dir.File("taken.bmp"));

    testsupport::RunResult r = RunProgram(TINTFORM_BINARY, dir.Path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const std::string& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
    for (const std::string& m : c.absent) EXPECT_EQ(r.output.find(m), std::string::npos) << m << "\n" << r.output;

    // Comparing the full list catches a stray partial output as well as an input that was deleted.
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), c.created.begin(), c.created.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(dir), expected) << r.output;
    // The listing compares names only, so an overwritten file would pass it; the bytes need their
    // own check.
    EXPECT_EQ(ReadFileBytes(dir.File("taken.bmp")), taken);
  }
}
