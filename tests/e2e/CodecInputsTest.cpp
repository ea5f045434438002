// JPEG, WebP and GIF inputs through the program: a wildcard queues them beside
// the other formats, whatever their names end in, each converts, and the
// four-letter extensions .jpeg and .webp are replaced by the output's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes GreyJpeg(int W, int H) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(W);
  c.image_height = JDIMENSION(H);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<size_t>(W));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) row[size_t(x)] = (unsigned char)(x * 16 + y);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  std::free(out);
  return b;
}

Bytes LosslessWebP(int W, int H) {
  Bytes rgba;
  for (int i = 0; i < W * H; ++i) rgba.insert(rgba.end(), {(unsigned char)(i * 7), 90, (unsigned char)(i * 3), 200});
  uint8_t* out = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &out);
  Bytes b(out, out + size);
  WebPFree(out);
  return b;
}

// A 2 x 2 GIF of four colours; its 3-bit LZW codes: clear, 0, 1, clear, 2, 3, end.
Bytes TinyGif() {
  return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9,
          ',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 3, 0x44, 0xA8, 0x15, 0, ';'};
}

}  // namespace

TEST(CodecInputs, AWildcardQueuesAndConvertsThemByContent) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("tex").c_str(), 0777);
  ::mkdir(dir.File("out").c_str(), 0777);
  testsupport::WriteFileBytes(dir.File("tex/photo.jpeg"), GreyJpeg(16, 8));
  testsupport::WriteFileBytes(dir.File("tex/leaf.webp"), LosslessWebP(5, 3));
  testsupport::WriteFileBytes(dir.File("tex/icon.gif"), TinyGif());
  testsupport::WriteFileBytes(dir.File("tex/named-wrong.tga"), GreyJpeg(8, 8));  // told by content
  testsupport::RunResult r = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), {"tex/*", "out/"});
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"icon", "leaf", "named-wrong", "photo"})
    EXPECT_NE(r.output.find(std::string(" File written: out/") + name + ".bmp .\n"), std::string::npos)
        << name << "\n" << r.output;
  EXPECT_EQ(testsupport::ListDir(dir.File("out")),
            (std::vector<std::string>{"icon.bmp", "leaf.bmp", "named-wrong.bmp", "photo.bmp"}));
}
