"""TINTFORM for Python: true-colour textures into 8-bit palettized images.

Images are numpy arrays: ``H x W x 4`` uint8 (RGBA) or ``H x W x 3`` (taken as
opaque); a Pillow image becomes one with ``numpy.asarray(image.convert("RGBA"))``.
Results are ``(indices, palette)``: ``indices`` an ``H' x W'`` uint8 array of
palette entries (the output may be smaller than the input when the options
scale it), ``palette`` an ``N x 4`` uint8 array of RGBA entries.

The work runs in the C library with the interpreter lock released, so calls on
several threads run at once. Bad arguments raise ValueError, a lack of memory
MemoryError.
"""
from __future__ import annotations

from typing import Optional, Sequence, Tuple, Union

import numpy as np

from . import _tintform

__all__ = ["quantize", "common_palette", "clustered_palettes", "remap", "to_pil", "switch_words"]

MaskColour = Union[None, str, Tuple[int, int, int]]

_COLOURSPACES = {"ycbcr": "-ycc", "ycc": "-ycc", "rgb": "-rgb"}


def _mask_words(mask: MaskColour) -> list:
    if mask is None:
        return []
    if isinstance(mask, str):
        named = {"pink": ["-pinkmask"], "magenta": ["-pinkmask"], "grey": ["-greymask"], "gray": ["-greymask"]}
        if mask.lower() not in named:
            raise ValueError(f"mask must be 'pink', 'grey' or an (r, g, b) tuple, not {mask!r}")
        return named[mask.lower()]
    try:
        r, g, b = (int(c) for c in mask)
    except (TypeError, ValueError):
        raise ValueError(f"mask must be 'pink', 'grey' or an (r, g, b) tuple, not {mask!r}") from None
    for name, c in (("red", r), ("green", g), ("blue", b)):
        if not 0 <= c <= 255:
            raise ValueError(f"mask {name} must be 0..255, not {c}")
    return ["-colmask", str(b), str(g), str(r)]  # the switch takes blue first


def _int_in(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} must be an integer, not {value!r}")
    if not low <= int(value) <= high:
        raise ValueError(f"{name} must be {low}..{high}, not {value}")
    return int(value)


def switch_words(colors: int = 256, mask: MaskColour = None, colorspace: str = "ycbcr",
                 best: bool = False, refine: int = 0, dither: int = 0, perceptual: bool = False,
                 switches: Optional[Sequence[str]] = None) -> list:
    """The program's switch words for these keyword arguments (what the calls pass on)."""
    words = []
    colors = _int_in("colors", colors, 1, 256)
    if colors != 256:
        words += ["-colors", str(colors)]
    words += _mask_words(mask)
    if not isinstance(colorspace, str) or colorspace.lower() not in _COLOURSPACES:
        raise ValueError(f"colorspace must be 'ycbcr' or 'rgb', not {colorspace!r}")
    if colorspace.lower() == "rgb":
        words.append("-rgb")
    if best:
        words.append("-best")
    refine = _int_in("refine", refine, 0, 100)
    if refine:
        words += ["-refine", str(refine)]
    dither = _int_in("dither", dither, 0, 100)
    if dither:
        words += ["-dither", str(dither)]
    if perceptual:
        words.append("-perceptual")
    if switches is not None:
        if isinstance(switches, str):
            raise ValueError("switches must be a list of words, e.g. ['-mips'], not one string")
        for w in switches:
            if not isinstance(w, str):
                raise ValueError(f"switches must be strings, not {w!r}")
        words += list(switches)
    return words


def quantize(rgba, colors: int = 256, mask: MaskColour = None, colorspace: str = "ycbcr",
             best: bool = False, refine: int = 0, dither: int = 0, perceptual: bool = False,
             switches: Optional[Sequence[str]] = None) -> Tuple[np.ndarray, np.ndarray]:
    """Makes the image's own palette and maps every pixel to it, as the program's default run.

    rgba: H x W x 4 (or x 3, opaque) uint8 array, C-contiguous.
    colors: entries in the palette (1..256); mask: 'pink', 'grey' or an (r, g, b)
    mask colour, kept out of the palette as entry 0; colorspace: 'ycbcr' or 'rgb';
    best: the slower, better search; refine: refinement passes (0..100); dither:
    error diffusion strength in percent; perceptual: the composite-aware mode;
    switches: any other of the program's switches, as words.
    Returns (indices, palette).
    """
    words = switch_words(colors, mask, colorspace, best, refine, dither, perceptual, switches)
    return _tintform.quantize(rgba, words)


def common_palette(images: Sequence, colors: int = 256, mask: MaskColour = None, colorspace: str = "ycbcr",
                   best: bool = False, refine: int = 0, dither: int = 0, perceptual: bool = False,
                   switches: Optional[Sequence[str]] = None) -> Tuple[np.ndarray, list]:
    """One palette for all the images, as the program's -common run makes it.

    images: a sequence of H x W x 4 (or x 3) uint8 arrays, in the order the
    program would take them. The other arguments are those of quantize.
    Returns (palette, indices): the N x 4 palette and, per image, its indices.
    """
    words = switch_words(colors, mask, colorspace, best, refine, dither, perceptual, switches)
    palettes, _, indices = _tintform.batch(list(images), 1, words)
    return palettes[0], indices


def clustered_palettes(images: Sequence, k: int, colors: int = 256, mask: MaskColour = None,
                       colorspace: str = "ycbcr", best: bool = False, refine: int = 0, dither: int = 0,
                       perceptual: bool = False,
                       switches: Optional[Sequence[str]] = None) -> Tuple[list, list, list]:
    """Up to k palettes for clusters of similar images, as the program's -autocommon K run.

    Returns (palettes, assignment, indices): the palettes (N x 4 arrays), the
    palette each image was remapped to, and each image's indices.
    """
    k = _int_in("k", k, 1, 1 << 20)
    words = switch_words(colors, mask, colorspace, best, refine, dither, perceptual, switches)
    return _tintform.batch(list(images), k, words)


def remap(rgba, palette, dither: int = 0, mask: MaskColour = None,
          switches: Optional[Sequence[str]] = None) -> Tuple[np.ndarray, np.ndarray]:
    """Maps every pixel to the nearest entry of the palette given, keeping its order.

    rgba: H x W x 4 (or x 3) uint8 array; palette: N x 4 (or N x 3, opaque) uint8
    array of 1..256 entries. Index i of the result is entry i of the palette, as
    the program's -palette run remaps to a reference's palette. dither: error
    diffusion strength in percent; mask and switches as for quantize.
    Returns (indices, palette).
    """
    words = switch_words(mask=mask, dither=dither, switches=switches)
    return _tintform.remap(rgba, palette, words)


def to_pil(indices, palette):
    """A Pillow "P" image of indices and an N x 4 palette, with its transparency (needs Pillow)."""
    from PIL import Image

    indices = np.ascontiguousarray(indices, dtype=np.uint8)
    palette = np.asarray(palette, dtype=np.uint8).reshape(-1, 4)
    if indices.ndim != 2:
        raise ValueError("indices must be a 2-D array")
    if palette.shape[0] > 256:
        raise ValueError("a palette has at most 256 entries")
    if palette.shape[0] == 0:
        raise ValueError("a palette has at least one entry")
    if indices.size and int(indices.max()) >= palette.shape[0]:
        raise ValueError(f"index {int(indices.max())} is past the palette's {palette.shape[0]} entries")
    image = Image.fromarray(indices, mode="P")
    # Exactly the palette's entries, so that a file saved from it holds no others.
    image.putpalette(palette[:, :3].tobytes(), rawmode="RGB")
    alpha = palette[:, 3]
    if (alpha != 255).any():
        image.info["transparency"] = alpha.tobytes()
    return image
