/* TINTFORM as a library: the individual-palette steps of the program (mask
 * detection, scaling, sampling with retries, reduction, finishing, remap) on
 * pixels held in memory. The functions never exit and never print. Calls
 * share no state: any number of threads may quantize at once, with the same
 * options object or with options of their own, and none waits for another. An
 * options object may be read by many calls at once but not changed (parse,
 * set_progress, free) while a call uses it.
 *
 * Error codes: 0 is success; every other value is one of TINTFORM_E_*, and
 * tintform_strerror names it. */
#ifndef TINTFORM_H
#define TINTFORM_H

#ifdef __cplusplus
extern "C" {
#endif

#define TINTFORM_E_ARGUMENT 1      /* a null pointer, or a size below 1 or too large */
#define TINTFORM_E_OPTIONS 2       /* a switch the program would report as a command error */
#define TINTFORM_E_OUT_OF_MEMORY 3 /* the memory for the image's work could not be had */
#define TINTFORM_E_FAILED 4        /* the image's work stopped without a result */
#define TINTFORM_E_ABORTED 5       /* the progress callback asked the call to stop */

#if defined(__GNUC__)
#define TINTFORM_API __attribute__((visibility("default")))
#else
#define TINTFORM_API
#endif

typedef struct tintform_options tintform_options;
typedef struct tintform_result tintform_result;

/* The program's defaults; null without memory. */
TINTFORM_API tintform_options *tintform_options_new(void);
/* Sets o to the program's defaults with the program's own switches applied,
 * e.g. {"-colors", "16", "-pinkmask"}, as the command line applies them. File
 * names and the usage switches are refused (TINTFORM_E_OPTIONS); a command
 * error leaves o as it was. Switches that choose a run or an output format
 * have no effect: a call always makes the image's own palette. */
TINTFORM_API int tintform_options_parse(tintform_options *o, int argc, const char *const *argv);
TINTFORM_API void tintform_options_free(tintform_options *o);

/* Watches the calls made with o: progress(percent, user) is called on the
 * calling thread between the image's steps, with the share of its work done
 * so far (0 before the work starts, then rising, 100 once the image is
 * remapped). Returning 0 goes on; any other value stops the call, which then
 * gives no result and returns TINTFORM_E_ABORTED. A null progress (the
 * default) watches nothing. */
typedef int (*tintform_progress_fn)(int percent, void *user);
TINTFORM_API void tintform_options_set_progress(tintform_options *o, tintform_progress_fn progress, void *user);

/* Quantizes width x height pixels, rows top first, 4 bytes R, G, B, A each. */
TINTFORM_API int tintform_quantize(const tintform_options *o, const unsigned char *rgba, int width, int height,
                      tintform_result **out);
/* Fills 256 entries R, G, B, A (unused entries are 0) and returns the number in use. */
TINTFORM_API int tintform_result_palette(const tintform_result *r, unsigned char rgba[1024]);
/* One palette index per output pixel, rows top first; the output size may be
 * smaller than the input when the options scale the image. */
TINTFORM_API const unsigned char *tintform_result_indices(const tintform_result *r, int *width, int *height);
/* The lines the program prints for this image. */
TINTFORM_API const char *tintform_result_log(const tintform_result *r);
TINTFORM_API void tintform_result_free(tintform_result *r);

TINTFORM_API const char *tintform_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
