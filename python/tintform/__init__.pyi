from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

MaskColour = Union[None, str, Tuple[int, int, int]]

def switch_words(colors: int = ..., mask: MaskColour = ..., colorspace: str = ..., best: bool = ...,
                 refine: int = ..., dither: int = ..., perceptual: bool = ...,
                 switches: Optional[Sequence[str]] = ...) -> list[str]: ...
def quantize(rgba: npt.NDArray[np.uint8], colors: int = ..., mask: MaskColour = ..., colorspace: str = ...,
             best: bool = ..., refine: int = ..., dither: int = ..., perceptual: bool = ...,
             switches: Optional[Sequence[str]] = ...) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
def common_palette(images: Sequence[npt.NDArray[np.uint8]], colors: int = ..., mask: MaskColour = ...,
                   colorspace: str = ..., best: bool = ..., refine: int = ..., dither: int = ...,
                   perceptual: bool = ..., switches: Optional[Sequence[str]] = ...
                   ) -> Tuple[npt.NDArray[np.uint8], list[npt.NDArray[np.uint8]]]: ...
def clustered_palettes(images: Sequence[npt.NDArray[np.uint8]], k: int, colors: int = ..., mask: MaskColour = ...,
                       colorspace: str = ..., best: bool = ..., refine: int = ..., dither: int = ...,
                       perceptual: bool = ..., switches: Optional[Sequence[str]] = ...
                       ) -> Tuple[list[npt.NDArray[np.uint8]], list[int], list[npt.NDArray[np.uint8]]]: ...
def remap(rgba: npt.NDArray[np.uint8], palette: npt.NDArray[np.uint8], dither: int = ...,
          mask: MaskColour = ..., switches: Optional[Sequence[str]] = ...) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
def to_pil(indices: npt.NDArray[np.uint8], palette: npt.NDArray[np.uint8]) -> Any: ...  # a Pillow "P" image
