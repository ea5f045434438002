/* TINTFORM as a library: the program's steps (mask detection, scaling,
 * sampling with retries, reduction, finishing, remap) on pixels held in
 * memory, for one image, for a batch that shares one palette or a few, and
 * for a remap to a palette the caller gives.
 *
 * The functions never exit and never print. Calls share no state: any
 * number of threads may call them at once, with options of their own or one
 * options object that no call changes, and none waits for another. A result
 * or a batch belongs to one thread at a time.
 *
 * Error codes: 0 is success; every other value is one of TINTFORM_E_*, and
 * tintform_strerror names it. */
#ifndef TINTFORM_H
#define TINTFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; tintform_version() gives the library's. */
#define TINTFORM_VERSION_MAJOR 1
#define TINTFORM_VERSION_MINOR 93
#define TINTFORM_VERSION_PATCH 0
#define TINTFORM_VERSION_NUMBER \
  (TINTFORM_VERSION_MAJOR * 10000 + TINTFORM_VERSION_MINOR * 100 + TINTFORM_VERSION_PATCH)

#define TINTFORM_E_ARGUMENT 1      /* a null pointer, a size below 1 or too large, a stride too small */
#define TINTFORM_E_OPTIONS 2       /* a switch or setter value the program would refuse */
#define TINTFORM_E_OUT_OF_MEMORY 3 /* the memory for the work could not be had */
#define TINTFORM_E_FAILED 4        /* the work stopped without a result */
#define TINTFORM_E_ABORTED 5       /* the progress callback asked the call to stop */

/* Byte order of a pixel in the caller's rows. The 3-byte orders are opaque. */
#define TINTFORM_RGBA 0
#define TINTFORM_BGRA 1
#define TINTFORM_RGB 2
#define TINTFORM_BGR 3

/* Colour spaces the palette is made in (tintform_options_set_colorspace). */
#define TINTFORM_COLORSPACE_RGB 0   /* -rgb */
#define TINTFORM_COLORSPACE_YCBCR 1 /* -ycc, the default */

/* Sampling effort (tintform_options_set_best). */
#define TINTFORM_EFFORT_NORMAL 0 /* the default */
#define TINTFORM_EFFORT_BEST 1   /* -best */
#define TINTFORM_EFFORT_FAST 2   /* -fast */

/* Mask colour modes (tintform_options_set_mask). */
#define TINTFORM_MASK_NONE 0       /* no mask colour: the default */
#define TINTFORM_MASK_COLOR 1      /* the colour given (-colmask B G R) */
#define TINTFORM_MASK_PINK 2       /* 255, 0, 255 (-pinkmask) */
#define TINTFORM_MASK_GREY 3       /* 128, 128, 128 (-greymask) */
#define TINTFORM_MASK_PINKSCREEN 4 /* a pink screen found in the image (-pinkscreen) */

#if defined(__GNUC__)
#define TINTFORM_API __attribute__((visibility("default")))
#else
#define TINTFORM_API
#endif

typedef struct tintform_options tintform_options;
typedef struct tintform_result tintform_result;
typedef struct tintform_batch tintform_batch;

/* TINTFORM_VERSION_NUMBER of the library that runs. */
TINTFORM_API int tintform_version(void);

/* ---- Options ---- */

/* The program's defaults; null without memory. */
TINTFORM_API tintform_options *tintform_options_new(void);
/* A copy of o (its error text too); null without memory or for a null o. */
TINTFORM_API tintform_options *tintform_options_copy(const tintform_options *o);
/* Sets o to the program's defaults with the program's own switches applied,
 * e.g. {"-colors", "16", "-pinkmask"}, as the command line applies them. File
 * names and the usage switches are refused (TINTFORM_E_OPTIONS); a refused
 * list leaves o as it was and its error text names the switch. Switches that
 * choose a run or an output format have no effect: a call makes what the
 * call's name says. Call the setters after it: a parse starts from the
 * defaults. */
TINTFORM_API int tintform_options_parse(tintform_options *o, int argc, const char *const *argv);
/* The text of the last refused parse or setter on o, naming the switch; ""
 * after a call that succeeded. Valid until the next call on o. */
TINTFORM_API const char *tintform_options_error(const tintform_options *o);
TINTFORM_API void tintform_options_free(tintform_options *o);

/* Typed setters: each does what its switch does on the command line, as if
 * the switch came after the ones parsed; a value the switch refuses is
 * refused (TINTFORM_E_OPTIONS, o unchanged, the error text names the switch). */
/* -colors N: 1..256. With entry 0 reserved at most 255 are made. */
TINTFORM_API int tintform_options_set_colors(tintform_options *o, int colors);
/* One of TINTFORM_MASK_*; r, g and b (0..255) are read for TINTFORM_MASK_COLOR only. */
TINTFORM_API int tintform_options_set_mask(tintform_options *o, int mode, int r, int g, int b);
/* Palette entry 0 kept for black or the mask colour (1, the default, as -black), or not (0). */
TINTFORM_API int tintform_options_set_reserve_entry0(tintform_options *o, int reserve);
/* TINTFORM_COLORSPACE_RGB or TINTFORM_COLORSPACE_YCBCR. */
TINTFORM_API int tintform_options_set_colorspace(tintform_options *o, int space);
/* One of TINTFORM_EFFORT_*. */
TINTFORM_API int tintform_options_set_best(tintform_options *o, int effort);
/* -refine N: 0..100 refinement passes (0: none). */
TINTFORM_API int tintform_options_set_refine(tintform_options *o, int passes);
/* -dither N: 0..100 (0: none). */
TINTFORM_API int tintform_options_set_dither(tintform_options *o, int strength);
/* -scale X Y: factors of at least 0, finite; a Y of 0 repeats X. */
TINTFORM_API int tintform_options_set_scale(tintform_options *o, float x, float y);
/* -perceptual (1) or not (0): colours matched as they look over black and
 * white; the palette is then made in RGB whatever the colour space set. */
TINTFORM_API int tintform_options_set_perceptual(tintform_options *o, int on);

/* Watches the quantizing and remapping calls made with o: progress(percent,
 * user) is called on the calling thread between the image's steps, with the
 * share of its work done so far (0 before the work starts, then rising, 100
 * once the image is remapped; tintform_remap_rows tells 0 and 100). Returning 0 goes on; any other value stops the call, which then
 * gives no result and returns TINTFORM_E_ABORTED. A null progress (the
 * default) watches nothing; a copy of o watches as o does. */
typedef int (*tintform_progress_fn)(int percent, void *user);
TINTFORM_API void tintform_options_set_progress(tintform_options *o, tintform_progress_fn progress, void *user);

/* ---- One image ---- */

/* Quantizes width x height pixels, rows top first, 4 bytes R, G, B, A each,
 * rows packed. */
TINTFORM_API int tintform_quantize(const tintform_options *o, const unsigned char *rgba, int width, int height,
                                   tintform_result **out);
/* The same for rows stride bytes apart (at least a row's bytes), pixels in
 * one of the TINTFORM_RGBA.. orders. */
TINTFORM_API int tintform_quantize_rows(const tintform_options *o, const void *pixels, int width, int height,
                                        size_t stride, int format, tintform_result **out);
/* Remaps the image to the palette given (entries R, G, B, A, 1..256 of them),
 * in its order: index i is palette entry i. The options' mask, scale and
 * dithering apply, as the program's -palette run applies them. */
TINTFORM_API int tintform_remap_rows(const tintform_options *o, const void *pixels, int width, int height,
                                     size_t stride, int format, const unsigned char *palette, int entries,
                                     tintform_result **out);

/* ---- Batches ---- */

/* A batch takes images one after another and makes one common palette for
 * them all or a few palettes for clusters of them, exactly as the program's
 * -common and -autocommon K runs do on the same images in the same order, then
 * remaps each image to its palette. It belongs to one thread at a time;
 * batches on several threads, with options of their own, run at once beside
 * each other and beside single-image calls (the worker pool serves one of
 * them at a time; the others work on their calling threads). */

/* An empty batch with a copy of o's settings; null without memory or for a null o. */
TINTFORM_API tintform_batch *tintform_batch_new(const tintform_options *o);
/* Adds an image (the pixels are copied), as tintform_quantize_rows takes it.
 * Images keep the order they are added in. */
TINTFORM_API int tintform_batch_add(tintform_batch *b, const void *pixels, int width, int height, size_t stride,
                                    int format);
/* The same without a copy: the batch keeps only where the caller's rows are,
 * reads them whenever its run needs the image (each sampling pass, the remap)
 * and lets go of what it read after each step, so that it holds no image's
 * pixels between its steps. The rows must stay as they are until
 * tintform_batch_run returns. Palettes, results and lines are those of the
 * same images added with tintform_batch_add; each pass converts and scales
 * a borrowed image again, which takes time. */
TINTFORM_API int tintform_batch_add_borrowed(tintform_batch *b, const void *pixels, int width, int height,
                                             size_t stride, int format);
/* Makes the palettes and remaps every image, once per batch: palettes 1 is the
 * -common run, K > 1 the -autocommon K run (at most K palettes, fewer when
 * the images are fewer). TINTFORM_E_ARGUMENT for no image, palettes below 1
 * or a batch run before. The options' progress watches the run on the calling
 * thread: 0 at the start, 50 once the common palette is made, or the share of
 * images remapped after each cluster, and 100 at the end; a stop gives no
 * palettes and no results and returns TINTFORM_E_ABORTED. */
TINTFORM_API int tintform_batch_run(tintform_batch *b, int palettes);
/* Images added. */
TINTFORM_API int tintform_batch_images(const tintform_batch *b);
/* Palettes made by the run (0 before it). */
TINTFORM_API int tintform_batch_palettes(const tintform_batch *b);
/* Fills palette k's 256 entries R, G, B, A (unused ones 0) and returns the number made; 0 for no such palette. */
TINTFORM_API int tintform_batch_palette(const tintform_batch *b, int k, unsigned char rgba[1024]);
/* The palette image i was remapped to, or -1. */
TINTFORM_API int tintform_batch_palette_of(const tintform_batch *b, int image);
/* Image i's result after the run (its palette, levels and figures), owned by
 * the batch; null before the run or for no such image. */
TINTFORM_API const tintform_result *tintform_batch_result(const tintform_batch *b, int image);
/* The lines the program prints for the run. */
TINTFORM_API const char *tintform_batch_log(const tintform_batch *b);
TINTFORM_API void tintform_batch_free(tintform_batch *b);

/* ---- Results ---- */

/* Fills 256 entries R, G, B, A (unused entries are 0) and returns the number made. */
TINTFORM_API int tintform_result_palette(const tintform_result *r, unsigned char rgba[1024]);
/* One palette index per output pixel, rows top first; the output size may be
 * smaller than the input when the options scale the image. */
TINTFORM_API const unsigned char *tintform_result_indices(const tintform_result *r, int *width, int *height);
/* The levels remapped: 1, or with -mips 1 + the mip levels sampled. */
TINTFORM_API int tintform_result_levels(const tintform_result *r);
/* Level 0 is the output; level k is it halved k times (each side at least 1). Null past the last. */
TINTFORM_API const unsigned char *tintform_result_level(const tintform_result *r, int level, int *width,
                                                        int *height);
/* Palette entries that some output pixel (level 0) uses. */
TINTFORM_API int tintform_result_entries_used(const tintform_result *r);
/* PSNR in dB of level 0 against the image at output size, all four
 * components (a pixel transparent in both counts as equal); 100 when equal. */
TINTFORM_API double tintform_result_psnr(const tintform_result *r);
/* The nearest-colour search's error: the mean distance per pixel of level 0
 * between the image at output size and the entry its pixel got, in the
 * search's own units (one level of green or alpha counts 1). */
TINTFORM_API double tintform_result_error(const tintform_result *r);
/* The lines the program prints for this image. */
TINTFORM_API const char *tintform_result_log(const tintform_result *r);
TINTFORM_API void tintform_result_free(tintform_result *r);

TINTFORM_API const char *tintform_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
