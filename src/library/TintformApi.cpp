// The C interface: options, one image, its result. Each options object holds
// its settings by value; a call gives them to the image's context, which every
// stage reads, so calls with any options run at once.
#include "tintform.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/MessageLog.h"
#include "base/Settings.h"
#include "driver/Switches.h"
#include "library/LibraryInternals.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "TextureClass/TextureClass.h"

namespace library {

// Derives the run's settings on a copy, so Requested keeps what was asked for and the next setter
// does not start from derived values. Both objects are ready before either is stored in o.
void SetRequested(tintform_options& o, RunSettings Requested) {
  RunSettings Settings = Requested;
  ApplyDerivedSettings(Settings);
  o.Settings = std::move(Settings);
  o.Requested = std::move(Requested);
}

}  // namespace library

namespace {

// The program's start state with the switch defaults applied, as a command
// line without switches leaves it.
void ProgramDefaults(tintform_options& o) {
  // A writable array, because the parser takes char* and a string literal does not convert to
  // that.
  char Program[] = "tintform";
  char* Argv[] = {Program, nullptr};
  MessageLog Discarded(LogMode::Collect);
  const LogScope Scope(Discarded);
  RunSettings Requested;
  ParseSwitchWords(Requested, 1, Argv);
  library::SetRequested(o, std::move(Requested));
}

// The error text of a refused switch list: the switch, then the walk's lines.
std::string RefusalText(const CommandLine& Line, const std::string& Printed) {
  // A file name a.png with nothing printed gives "switch a.png: a file name is no switch", the
  // trailing space and line break trimmed below.
  std::string Text = Line.RefusedSwitch.empty() ? std::string("switches") : "switch " + Line.RefusedSwitch;
  Text += ":";
  Text += Printed;
  Text += Line.Messages;
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
  return Text;
}

}  // namespace

extern "C" {

int tintform_version(void) { return TINTFORM_VERSION_NUMBER; }

tintform_options* tintform_options_new(void) {
  try {
    tintform_options* o = new tintform_options;
    ProgramDefaults(*o);
    return o;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

tintform_options* tintform_options_copy(const tintform_options* o) {
  if (!o) return nullptr;
  try {
    // The copy also takes the last error text, the progress callback and its user pointer, so both
    // objects report to the same user data until one is changed.
    return new tintform_options(*o);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Parses into fresh settings, so a good list replaces everything earlier parses and setters asked
// for, while the progress callback stays. A refused list changes only the error text.
int tintform_options_parse(tintform_options* o, int argc, const char* const* argv) {
  if (!o || argc < 0 || (argc > 0 && !argv)) return TINTFORM_E_ARGUMENT;
  try {
    // The caller passes switches alone; the parser expects a program name in front, as main
    // receives it.
    std::vector<std::string> Words{"tintform"};
    for (int i = 0; i < argc; ++i) {
      if (!argv[i]) return TINTFORM_E_ARGUMENT;
      Words.emplace_back(argv[i]);
    }
    // The pointers are taken only once Words is complete: a later emplace_back could move the
    // strings and leave them dangling.
    std::vector<char*> Argv;
    for (std::string& w : Words) Argv.push_back(w.data());
    // Ends the array with null as main's argv does; the count passed below leaves it out.
    Argv.push_back(nullptr);

    CommandLine Line;
    MessageLog Printed(LogMode::Collect);
    RunSettings Requested;
    {
      const LogScope Scope(Printed);
      Line = ParseSwitchWords(Requested, static_cast<int>(Words.size()), Argv.data());
    }
    // A file name has no place in a library call, nor has the usage text.
    if (!Line.SwitchError && !Requested.Infile.empty()) {
      Line.SwitchError = true;
      Line.RefusedSwitch = Requested.Infile;
      Line.Messages = " a file name is no switch \n";
    } else if (!Line.SwitchError && Requested.ManualRequested) {
      Line.SwitchError = true;
      Line.RefusedSwitch = "-?";
      Line.Messages = " the usage text is not for a library call \n";
    }
    RunOnceLines Once;
    const std::string PrintedText = Printed.TakeText(Once);
    if (Line.SwitchError || Line.ExtraNames > 0) {
      o->Error = RefusalText(Line, PrintedText);
      return TINTFORM_E_OPTIONS;
    }
    library::SetRequested(*o, std::move(Requested));
    o->Error.clear();
    return 0;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

// The text belongs to o and is valid until a parse or setter changes it or o is freed.
const char* tintform_options_error(const tintform_options* o) { return o ? o->Error.c_str() : ""; }

void tintform_options_set_progress(tintform_options* o, tintform_progress_fn progress, void* user) {
  if (!o) return;
  // A null callback switches watching off; user is handed back to the callback as it is.
  o->Progress = progress;
  o->ProgressUser = user;
}

void tintform_options_free(tintform_options* o) { delete o; }

int tintform_quantize(const tintform_options* o, const unsigned char* rgba, int width, int height,
                      tintform_result** out) {
  // Rows are packed without gaps, so a width of 256 gives 1024 bytes. A width below 1 gives 0
  // instead of wrapping to a huge size, and CheckRows then refuses it.
  const size_t Row = width > 0 ? static_cast<size_t>(width) * 4 : 0;
  return tintform_quantize_rows(o, rgba, width, height, Row, TINTFORM_RGBA, out);
}

int tintform_quantize_rows(const tintform_options* o, const void* pixels, int width, int height, size_t stride,
                           int format, tintform_result** out) {
  // Cleared before the checks, so after any failure the caller holds null rather than an old
  // handle.
  if (out) *out = nullptr;
  if (!o || !out) return TINTFORM_E_ARGUMENT;
  const library::Rows In{static_cast<const unsigned char*>(pixels), width, height, stride, format};
  if (const int Bad = library::CheckRows(In, o->Settings)) return Bad;
  try {
    Texture Tex;
    library::TakeRows(In, o->Settings, Tex);
    ImageContext Ctx(o->Settings, LogMode::Collect);
    Ctx.Image = &Tex;
    // The callback answers 0 to go on, which GoOn turns into true. The lambda keeps the pointer o,
    // so the options must not be freed during the call.
    if (o->Progress) Ctx.Progress = [o](int Percent) { return library::GoOn(*o, Percent); };
    RunOnceLines Once;
    // Declared outside the block so that the log scope has ended before MakeResult is given the
    // log's text.
    bool Finished;
    {
      const LogScope Scope(Ctx.Log);
      Tex.ShowStats();
      Finished = QuantizeAndRemapOwnPalette(Ctx);
    }
    if (!Finished) return TINTFORM_E_ABORTED;
    // MakeResult returns null and sets Code when the remap left no usable output, so *out and the
    // returned code agree.
    int Code = 0;
    *out = library::MakeResult(Tex, Ctx.Log.TakeText(Once), Code);
    return Code;
  } catch (const std::bad_alloc&) {
    return TINTFORM_E_OUT_OF_MEMORY;
  }
}

int tintform_result_palette(const tintform_result* r, unsigned char rgba[1024]) {
  if (!r || !rgba) return 0;
  // Entries past the palette's end read as four zero bytes; the return value tells how many are
  // real. Entry 2 fills bytes 8 to 11.
  std::memset(rgba, 0, 1024);
  for (size_t i = 0; i < r->Palette.size(); ++i) {
    rgba[4 * i] = r->Palette[i].r;
    rgba[4 * i + 1] = r->Palette[i].g;
    rgba[4 * i + 2] = r->Palette[i].b;
    rgba[4 * i + 3] = r->Palette[i].a;
  }
  return static_cast<int>(r->Palette.size());
}

const unsigned char* tintform_result_indices(const tintform_result* r, int* width, int* height) {
  // The indices belong to the result and go with it. For a null result this returns null and sets
  // the sizes to 0.
  return tintform_result_level(r, 0, width, height);
}

const char* tintform_result_log(const tintform_result* r) { return r ? r->Log.c_str() : ""; }

void tintform_result_free(tintform_result* r) { delete r; }

const char* tintform_strerror(int code) {
  switch (code) {
    case 0: return "success";
    case TINTFORM_E_ARGUMENT: return "invalid argument";
    case TINTFORM_E_OPTIONS: return "invalid switch or value";
    case TINTFORM_E_OUT_OF_MEMORY: return "out of memory";
    case TINTFORM_E_FAILED: return "the image could not be quantized";
    case TINTFORM_E_ABORTED: return "stopped by the progress callback";
    default: return "unknown error code";
  }
}

}  // extern "C"
