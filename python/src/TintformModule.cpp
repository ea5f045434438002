// The Python module's native part: numpy arrays in and out of the C library.
// The Python layer (tintform/__init__.py) turns keyword arguments into the
// program's switch words; this file checks arrays, calls the library with the
// interpreter lock released and raises the library's errors as exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tintform.h"

namespace py = pybind11;

namespace {

using ByteArray = py::array_t<unsigned char, py::array::c_style>;

// The three deleters let a unique_ptr hand each library handle back to the library, so an
// exception thrown on the way out frees it too. A null handle is not passed to them.
struct OptionsDeleter {
  void operator()(tintform_options* o) const { tintform_options_free(o); }
};
struct ResultDeleter {
  void operator()(tintform_result* r) const { tintform_result_free(r); }
};
struct BatchDeleter {
  void operator()(tintform_batch* b) const { tintform_batch_free(b); }
};
using BatchPtr = std::unique_ptr<tintform_batch, BatchDeleter>;
using OptionsPtr = std::unique_ptr<tintform_options, OptionsDeleter>;
using ResultPtr = std::unique_ptr<tintform_result, ResultDeleter>;

// Raises the library's error code as the Python exception a caller expects.
[[noreturn]] void RaiseLibraryError(int Code, const std::string& Context) {
  if (Code == TINTFORM_E_OUT_OF_MEMORY) throw std::bad_alloc();  // pybind11 makes it MemoryError
  const std::string Text = Context + ": " + tintform_strerror(Code);
  if (Code == TINTFORM_E_ARGUMENT || Code == TINTFORM_E_OPTIONS) throw py::value_error(Text);
  // Left for here are the failed and aborted codes and whatever else is not matched above;
  // pybind11 turns them into RuntimeError.
  throw std::runtime_error(Text);
}

// Starts from the program's defaults and applies Words in order. The list holds switches only,
// with no program name in front, because the parse reads from its first entry.
OptionsPtr MakeOptions(const std::vector<std::string>& Words) {
  OptionsPtr Options(tintform_options_new());
  if (!Options) throw std::bad_alloc();
  // These pointers borrow the strings in Words, so Words must stay unchanged until the parse
  // returns.
  std::vector<const char*> Argv;
  for (const std::string& w : Words) Argv.push_back(w.c_str());
  const int Code = tintform_options_parse(Options.get(), static_cast<int>(Argv.size()), Argv.data());
  // A refused switch is handled apart from the other codes because the options object holds text
  // saying which switch it was, and that text goes when Options is destroyed.
  if (Code == TINTFORM_E_OPTIONS) {
    std::string Line;
    for (const std::string& w : Words) Line += (Line.empty() ? "" : " ") + w;
    // Copied into a string of its own, since the library's text is valid only until the next call
    // on these options and is trimmed below.
    std::string Why = tintform_options_error(Options.get());
    while (!Why.empty() && (Why.back() == '\n' || Why.back() == ' ')) Why.pop_back();
    while (!Why.empty() && Why.front() == ' ') Why.erase(Why.begin());
    // For the words -colors and 999 the message begins "invalid switch or value among: -colors
    // 999", with the library's reason in brackets when there is one.
    throw py::value_error("invalid switch or value among: " + Line + (Why.empty() ? "" : " (" + Why + ")"));
  }
  if (Code) RaiseLibraryError(Code, "options");
  return Options;
}

// An image as rows of RGBA bytes: an H x W x 4 uint8 array as it is, an
// H x W x 3 one with alpha 255 added. Anything else is refused by name.
struct RgbaImage {
  std::vector<unsigned char> Owned;  // filled only when alpha had to be added
  // Points either into the numpy array's own buffer, which must then outlive this struct, or into
  // Owned. Moving the struct keeps it valid because the vector's buffer moves along; a copy would
  // still point into the source's Owned.
  const unsigned char* Pixels = nullptr;
  int Width = 0, Height = 0;
};

// What names the argument in the error messages, such as "rgba" or "images[3]". The checks run in
// order: the number of dimensions is tested before any shape is read.
RgbaImage CheckImage(const py::array& Array, const char* What) {
  if (Array.dtype().kind() != 'u' || Array.itemsize() != 1)
    throw py::value_error(std::string(What) + " must be a uint8 array, not " +
                          std::string(py::str(Array.dtype())));
  if (Array.ndim() != 3 || (Array.shape(2) != 3 && Array.shape(2) != 4))
    throw py::value_error(std::string(What) + " must have the shape (height, width, 4) or (height, width, 3)");
  // Pixels are read through a bare pointer as packed rows, so a view with gaps, such as every
  // second column, would be read wrongly.
  if (!(Array.flags() & py::array::c_style))
    throw py::value_error(std::string(What) + " must be C-contiguous (use numpy.ascontiguousarray)");
  if (Array.shape(0) < 1 || Array.shape(1) < 1)
    throw py::value_error(std::string(What) + " has no pixels");
  // A side of exactly 65536 passes. The limit also keeps the casts to int below lossless.
  if (Array.shape(0) > (1 << 16) || Array.shape(1) > (1 << 16))
    throw py::value_error(std::string(What) + " is larger than 65536 pixels on a side");
  RgbaImage Image;
  Image.Height = static_cast<int>(Array.shape(0));
  Image.Width = static_cast<int>(Array.shape(1));
  const auto* Data = static_cast<const unsigned char*>(Array.data());
  // Four channels already have the layout the library wants, so nothing is copied.
  if (Array.shape(2) == 4) {
    Image.Pixels = Data;
    return Image;
  }
  // Multiplied as size_t because 65536 x 65536 does not fit in an int.
  const size_t Count = static_cast<size_t>(Image.Width) * static_cast<size_t>(Image.Height);
  Image.Owned.resize(Count * 4);
  for (size_t i = 0; i < Count; ++i) {
    // Pixel 2, for example, is read from bytes 6 to 8 and written to bytes 8 to 10, with its alpha
    // at byte 11.
    std::memcpy(&Image.Owned[4 * i], Data + 3 * i, 3);
    Image.Owned[4 * i + 3] = 255;
  }
  Image.Pixels = Image.Owned.data();
  return Image;
}

// Copies everything into new numpy arrays, so the result may be freed as soon as this returns. It
// creates Python objects and so needs the interpreter lock held.
py::tuple ResultArrays(const tintform_result* Result) {
  int Width = 0, Height = 0;
  const unsigned char* Indices = tintform_result_indices(Result, &Width, &Height);
  // Numpy's order is rows first, so height comes before width.
  ByteArray IndexArray({Height, Width});
  std::memcpy(IndexArray.mutable_data(), Indices, static_cast<size_t>(Width) * static_cast<size_t>(Height));
  unsigned char Entries[1024];
  const int Used = tintform_result_palette(Result, Entries);
  // Only the entries made become rows: a 16-colour palette gives a 16 x 4 array, not 256 x 4.
  ByteArray PaletteArray({Used, 4});
  std::memcpy(PaletteArray.mutable_data(), Entries, static_cast<size_t>(Used) * 4);
  return py::make_tuple(IndexArray, PaletteArray);
}

py::tuple Quantize(const py::array& Array, const std::vector<std::string>& Words) {
  const RgbaImage Image = CheckImage(Array, "rgba");
  const OptionsPtr Options = MakeOptions(Words);
  tintform_result* Raw = nullptr;
  int Code;
  {
    // Until the closing brace other Python threads may run, so only plain pointers and library
    // calls belong in this block. The lock is back before arrays are built.
    py::gil_scoped_release Released;
    Code = tintform_quantize(Options.get(), Image.Pixels, Image.Width, Image.Height, &Raw);
  }
  // Takes ownership before the code is looked at, so no path out of here leaks the result.
  ResultPtr Result(Raw);
  if (Code) RaiseLibraryError(Code, "quantize");
  return ResultArrays(Result.get());
}

// A palette as the caller gives it: an N x 4 (or N x 3, opaque) uint8 array, 1..256 entries.
std::vector<unsigned char> CheckPalette(const py::array& Array) {
  if (Array.dtype().kind() != 'u' || Array.itemsize() != 1)
    throw py::value_error("palette must be a uint8 array, not " + std::string(py::str(Array.dtype())));
  if (Array.ndim() != 2 || (Array.shape(1) != 3 && Array.shape(1) != 4))
    throw py::value_error("palette must have the shape (entries, 4) or (entries, 3)");
  if (Array.shape(0) < 1 || Array.shape(0) > 256) throw py::value_error("palette must have 1 to 256 entries");
  // Unlike an image, a palette may be a view with gaps: this gives packed rows, copying only when
  // needed.
  const py::array Dense = py::array::ensure(Array, py::array::c_style);
  const auto* Data = static_cast<const unsigned char*>(Dense.data());
  const size_t Entries = static_cast<size_t>(Array.shape(0)), Width = static_cast<size_t>(Array.shape(1));
  // Prefilled with 255 so that three-column entries come out opaque; with four columns the copy
  // below overwrites the alpha as well.
  std::vector<unsigned char> Rgba(Entries * 4, 255);
  for (size_t i = 0; i < Entries; ++i) std::memcpy(&Rgba[4 * i], Data + Width * i, Width);
  return Rgba;
}

// Palette order is kept, so an index in the returned array is also a row number in the caller's
// palette.
py::tuple Remap(const py::array& Array, const py::array& Palette, const std::vector<std::string>& Words) {
  const RgbaImage Image = CheckImage(Array, "rgba");
  const std::vector<unsigned char> Entries = CheckPalette(Palette);
  const OptionsPtr Options = MakeOptions(Words);
  tintform_result* Raw = nullptr;
  int Code;
  {
    py::gil_scoped_release Released;
    Code = tintform_remap_rows(Options.get(), Image.Pixels, Image.Width, Image.Height,
                               static_cast<size_t>(Image.Width) * 4, TINTFORM_RGBA, Entries.data(),
                               static_cast<int>(Entries.size() / 4), &Raw);
  }
  ResultPtr Result(Raw);
  if (Code) RaiseLibraryError(Code, "remap");
  return ResultArrays(Result.get());
}

// A batch of images as the program's -common (Palettes 1) or -autocommon K run
// makes it: (palettes, palette of each image, indices of each image).
py::tuple RunBatch(const py::sequence& Images, int Palettes, const std::vector<std::string>& Words) {
  if (Palettes < 1) throw py::value_error("k must be at least 1");
  if (py::len(Images) == 0) throw py::value_error("images is empty");
  std::vector<RgbaImage> Checked;
  std::vector<py::array> Kept;  // the arrays stay alive while their pixels are read
  for (size_t i = 0; i < py::len(Images); ++i) {
    py::object Item = Images[i];
    if (!py::isinstance<py::array>(Item)) throw py::value_error("images[" + std::to_string(i) + "] is not a numpy array");
    Kept.push_back(Item.cast<py::array>());
    // A four-channel image still points into the array held in Kept; growing either vector moves
    // handles, not pixels.
    Checked.push_back(CheckImage(Kept.back(), ("images[" + std::to_string(i) + "]").c_str()));
  }
  const OptionsPtr Options = MakeOptions(Words);
  BatchPtr Batch(tintform_batch_new(Options.get()));
  if (!Batch) throw std::bad_alloc();
  int Code = 0;
  {
    py::gil_scoped_release Released;
    for (const RgbaImage& Image : Checked) {
      Code = tintform_batch_add(Batch.get(), Image.Pixels, Image.Width, Image.Height,
                                static_cast<size_t>(Image.Width) * 4, TINTFORM_RGBA);
      // The first image refused ends the loop and its code skips the run below, so the error
      // raised is that of the add.
      if (Code) break;
    }
    if (!Code) Code = tintform_batch_run(Batch.get(), Palettes);
  }
  if (Code) RaiseLibraryError(Code, "batch");
  py::list PaletteList, Assignment, IndexList;
  // Asks the batch for the count, since fewer palettes than requested may be made, as when there
  // are fewer images.
  for (int k = 0; k < tintform_batch_palettes(Batch.get()); ++k) {
    unsigned char Entries[1024];
    const int Used = tintform_batch_palette(Batch.get(), k, Entries);
    ByteArray PaletteArray({Used, 4});
    std::memcpy(PaletteArray.mutable_data(), Entries, static_cast<size_t>(Used) * 4);
    PaletteList.append(PaletteArray);
  }
  for (int i = 0; i < static_cast<int>(Checked.size()); ++i) {
    // A position in PaletteList; Assignment and IndexList both follow the order of Images.
    Assignment.append(tintform_batch_palette_of(Batch.get(), i));
    // Owned by the batch, so it must not go into a ResultPtr, which would free it a second time.
    const tintform_result* Result = tintform_batch_result(Batch.get(), i);
    if (!Result) throw std::runtime_error("batch: image " + std::to_string(i) + " has no result");
    // Only the indices are kept, as the palettes are already in PaletteList.
    IndexList.append(ResultArrays(Result)[0]);
  }
  return py::make_tuple(PaletteList, Assignment, IndexList);
}

}  // namespace

// The name must match the extension module's file name for the import to work. The py::arg names
// are the keywords callers may use, so renaming one changes the interface.
PYBIND11_MODULE(_tintform, m) {
  m.doc() = "Native part of the tintform module; use the functions of the tintform package.";
  m.def("quantize", &Quantize, py::arg("rgba"), py::arg("words"),
        "Quantizes an image with the program's switch words; returns (indices, palette).");
  m.def("batch", &RunBatch, py::arg("images"), py::arg("palettes"), py::arg("words"),
        "Makes one palette (palettes 1) or up to K for a list of images; returns "
        "(palettes, palette of each image, indices of each image).");
  m.def("remap", &Remap, py::arg("rgba"), py::arg("palette"), py::arg("words"),
        "Remaps an image to the palette given, in its order; returns (indices, palette).");
}
