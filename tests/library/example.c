/* A pipeline's use of the installed library: one image quantized to 8 colours,
 * then a batch of two sharing one palette of 4. */
#include <stdio.h>
#include <string.h>
#include <tintform.h>

int main(void) {
  enum { W = 16, H = 12 };
  unsigned char rgba[W * H * 4];
  for (int i = 0; i < W * H; ++i) {
    rgba[4 * i] = (unsigned char)(i * 7);
    rgba[4 * i + 1] = (unsigned char)(i * 3);
    rgba[4 * i + 2] = (unsigned char)(255 - i);
    rgba[4 * i + 3] = 255;
  }
  tintform_options *o = tintform_options_new();
  const char *argv[] = {"-colors", "8"};
  int code = tintform_options_parse(o, 2, argv);
  if (code) {
    fprintf(stderr, "parse: %s\n", tintform_strerror(code));
    return 1;
  }
  tintform_result *r = NULL;
  code = tintform_quantize(o, rgba, W, H, &r);
  if (code) {
    fprintf(stderr, "quantize: %s\n", tintform_strerror(code));
    return 1;
  }
  unsigned char palette[1024];
  int used = tintform_result_palette(r, palette);
  int w = 0, h = 0;
  const unsigned char *idx = tintform_result_indices(r, &w, &h);
  int highest = 0;
  for (int i = 0; i < w * h; ++i)
    if (idx[i] > highest) highest = idx[i];
  printf("entries %d size %dx%d highest %d log %s\n", used, w, h, highest,
         strstr(tintform_result_log(r), "Quantizing") ? "yes" : "no");
  tintform_result_free(r);

  /* The same rows twice in a batch, once as every other row: one common palette. */
  if (tintform_options_set_colors(o, 4)) return 1;
  tintform_batch *b = tintform_batch_new(o);
  if (!b || tintform_batch_add(b, rgba, W, H, W * 4, TINTFORM_RGBA) ||
      tintform_batch_add(b, rgba, W, H / 2, W * 8, TINTFORM_RGBA) || tintform_batch_run(b, 1)) {
    fprintf(stderr, "batch failed\n");
    return 1;
  }
  printf("batch %d palettes of %d entries, version %d\n", tintform_batch_palettes(b),
         tintform_result_palette(tintform_batch_result(b, 1), palette), tintform_version() / 10000);
  tintform_batch_free(b);
  tintform_options_free(o);
  return 0;
}
