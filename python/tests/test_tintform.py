"""The Python module against the program: same palettes and indices on generated
images, a Pillow round trip, calls on threads with different options, and the
arrays and arguments it must refuse."""
import os
import subprocess
import tempfile
import threading

import numpy as np
import pytest

import tintform

BINARY = os.environ.get("TINTFORM_BINARY")


def gradient_image(height=24, width=32, alpha=False, seed=1):
    """A many-colour test image: ramps with a little deterministic noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    image = np.zeros((height, width, 4), dtype=np.uint8)
    image[..., 0] = (x * 255 // max(1, width - 1)).astype(np.uint8)
    image[..., 1] = (y * 255 // max(1, height - 1)).astype(np.uint8)
    image[..., 2] = rng.integers(0, 256, size=(height, width), dtype=np.uint8)
    image[..., 3] = ((x + y) * 255 // (width + height - 2)).astype(np.uint8) if alpha else 255
    return image


def pink_screen_image():
    image = gradient_image(16, 16)
    image[4:10, 3:12] = (255, 0, 255, 255)
    return image


def read_indexed_png(path):
    from PIL import Image

    with Image.open(path) as written:
        assert written.mode == "P"
        indices = np.array(written)
        rgb = np.frombuffer(bytes(written.getpalette()), dtype=np.uint8).reshape(-1, 3)
        alpha = written.info.get("transparency", b"")
        if isinstance(alpha, int):
            alpha = bytes(255 if i != alpha else 0 for i in range(len(rgb)))
        alpha = np.frombuffer(alpha + b"\xff" * (len(rgb) - len(alpha)), dtype=np.uint8)
    return indices, np.column_stack([rgb, alpha])


def program_result(image, words, reference=None):
    """Runs the program on the image (as an RGBA PNG) and reads back its PNG output;
    with a reference palette, as the -palette run over an indexed PNG holding it."""
    from PIL import Image

    with tempfile.TemporaryDirectory(dir=os.environ.get("TINTFORM_TEST_TMP")) as work:
        source = os.path.join(work, "in.png")
        target = os.path.join(work, "out.png")
        Image.fromarray(image, mode="RGBA").save(source)
        if reference is not None:
            tintform.to_pil(np.zeros((2, 2), dtype=np.uint8), reference).save(os.path.join(work, "ref.png"))
            words = [*words, "-palette", os.path.join(work, "ref.png")]
        run = subprocess.run([BINARY, source, target, "-png", "-nosync", *words],
                             capture_output=True, text=True, check=False)
        assert run.returncode == 0, run.stdout + run.stderr
        return read_indexed_png(target)


def program_batch(images, words):
    """Runs the program over a folder of the images (named in their order) and reads every output."""
    from PIL import Image

    with tempfile.TemporaryDirectory(dir=os.environ.get("TINTFORM_TEST_TMP")) as work:
        os.mkdir(os.path.join(work, "in"))
        os.mkdir(os.path.join(work, "out"))
        for k, image in enumerate(images):
            Image.fromarray(image, mode="RGBA").save(os.path.join(work, "in", f"img{k:02d}.png"))
        run = subprocess.run([BINARY, "in/*.png", "out/", "-png", "-nosync", *words], cwd=work,
                             capture_output=True, text=True, check=False)
        assert run.returncode == 0, run.stdout + run.stderr
        return [read_indexed_png(os.path.join(work, "out", f"img{k:02d}.png")) for k in range(len(images))]


def batch_images():
    """Two families of images, warm and cold, so that clusters are clear."""
    images = []
    for k in range(6):
        image = gradient_image(12, 16, seed=20 + k)
        if k % 2:
            image[..., 0] //= 4  # cold: little red
        else:
            image[..., 2] //= 4  # warm: little blue
        images.append(image)
    return images


CASES = [
    ("default", gradient_image(), {}),
    ("few colours", gradient_image(), {"colors": 16}),
    ("alpha, rgb", gradient_image(alpha=True), {"colorspace": "rgb"}),
    ("best", gradient_image(seed=2), {"best": True}),
    ("refined and dithered", gradient_image(seed=3), {"refine": 2, "dither": 50}),
    ("pink mask", pink_screen_image(), {"mask": "pink"}),
    ("given mask", pink_screen_image(), {"mask": (255, 0, 255), "colors": 32}),
    ("scaled", gradient_image(), {"switches": ["-scale", "0.5", "0.5"]}),
]


@pytest.mark.skipif(not BINARY, reason="TINTFORM_BINARY names the program to compare with")
@pytest.mark.parametrize("name,image,kwargs", CASES, ids=[c[0] for c in CASES])
def test_quantize_equals_the_program(name, image, kwargs):
    indices, palette = tintform.quantize(image, **kwargs)
    expected_indices, expected_palette = program_result(image, tintform.switch_words(**kwargs))
    assert indices.dtype == np.uint8 and palette.dtype == np.uint8
    assert palette.ndim == 2 and palette.shape[1] == 4
    np.testing.assert_array_equal(indices, expected_indices)
    np.testing.assert_array_equal(palette, expected_palette[: len(palette)])


@pytest.mark.skipif(not BINARY, reason="TINTFORM_BINARY names the program to compare with")
@pytest.mark.parametrize("kwargs", [{}, {"colors": 24, "colorspace": "rgb"}], ids=["default", "24 rgb"])
def test_common_palette_equals_the_programs_common_run(kwargs):
    images = batch_images()
    palette, indices = tintform.common_palette(images, **kwargs)
    expected = program_batch(images, ["-common", *tintform.switch_words(**kwargs)])
    assert len(indices) == len(images)
    for k, (got, (want_indices, want_palette)) in enumerate(zip(indices, expected)):
        np.testing.assert_array_equal(got, want_indices, err_msg=f"image {k}")
        np.testing.assert_array_equal(palette, want_palette[: len(palette)], err_msg=f"image {k}")


@pytest.mark.skipif(not BINARY, reason="TINTFORM_BINARY names the program to compare with")
def test_clustered_palettes_equal_the_programs_autocommon_run():
    images = batch_images()
    palettes, assignment, indices = tintform.clustered_palettes(images, 3, colors=32)
    expected = program_batch(images, ["-autocommon", "3", "-colors", "32"])
    assert 1 < len(palettes) <= 3
    assert sorted(set(assignment)) == list(range(len(palettes)))
    for k, (want_indices, want_palette) in enumerate(expected):
        palette = palettes[assignment[k]]
        np.testing.assert_array_equal(indices[k], want_indices, err_msg=f"image {k}")
        np.testing.assert_array_equal(palette, want_palette[: len(palette)], err_msg=f"image {k}")


@pytest.mark.parametrize("images,k,words", [
    ([], 1, "empty"),
    ([np.zeros((4, 4, 4), dtype=np.uint8), np.zeros((4, 4), dtype=np.uint8)], 1, r"images\[1\]"),
    ([np.zeros((4, 4, 4), dtype=np.uint8)], 0, "k must"),
], ids=["no images", "bad second image", "k of 0"])
def test_bad_batches_are_refused(images, k, words):
    with pytest.raises(ValueError, match=words):
        tintform.clustered_palettes(images, k)


def reference_palette(entries=256, seed=9):
    rng = np.random.default_rng(seed)
    palette = rng.integers(0, 256, size=(entries, 4), dtype=np.uint8)
    palette[:, 3] = 255
    return palette


REMAP_CASES = [
    ("nearest", {}),
    ("dithered", {"dither": 60}),
]


@pytest.mark.skipif(not BINARY, reason="TINTFORM_BINARY names the program to compare with")
@pytest.mark.parametrize("name,kwargs", REMAP_CASES, ids=[c[0] for c in REMAP_CASES])
def test_remap_equals_the_programs_palette_run_in_the_palettes_order(name, kwargs):
    image, palette = gradient_image(seed=11), reference_palette()
    indices, used = tintform.remap(image, palette, **kwargs)
    np.testing.assert_array_equal(used, palette)
    expected_indices, _ = program_result(image, tintform.switch_words(**kwargs), reference=palette)
    np.testing.assert_array_equal(indices, expected_indices)


def test_remap_to_a_palette_of_the_images_own_colours_keeps_every_pixel():
    palette = reference_palette(16, seed=3)
    picks = np.random.default_rng(4).integers(0, 16, size=(12, 10))
    image = np.ascontiguousarray(palette[picks])
    indices, _ = tintform.remap(image, palette)
    np.testing.assert_array_equal(palette[indices], image)


@pytest.mark.parametrize("palette,words", [
    (np.zeros((0, 4), dtype=np.uint8), "1 to 256"),
    (np.zeros((257, 4), dtype=np.uint8), "1 to 256"),
    (np.zeros((4, 2), dtype=np.uint8), "shape"),
    (np.zeros((4, 4), dtype=np.float64), "uint8"),
], ids=["empty", "too many", "two channels", "float"])
def test_bad_palettes_are_refused(palette, words):
    with pytest.raises(ValueError, match=words):
        tintform.remap(gradient_image(4, 4), palette)


def test_rgb_input_is_taken_as_opaque():
    rgba = gradient_image()
    from_rgb = tintform.quantize(np.ascontiguousarray(rgba[..., :3]))
    from_rgba = tintform.quantize(rgba)
    np.testing.assert_array_equal(from_rgb[0], from_rgba[0])
    np.testing.assert_array_equal(from_rgb[1], from_rgba[1])


def test_pillow_round_trip_keeps_indices_palette_and_transparency():
    pytest.importorskip("PIL")
    image = gradient_image(alpha=True)
    indices, palette = tintform.quantize(image, colors=64)
    picture = tintform.to_pil(indices, palette)
    assert picture.mode == "P" and picture.size == (indices.shape[1], indices.shape[0])
    np.testing.assert_array_equal(np.array(picture), indices)
    shown = np.array(picture.convert("RGBA"))
    np.testing.assert_array_equal(shown, palette[indices])


def test_threads_with_different_options_get_their_serial_results():
    jobs = [(gradient_image(seed=s), {"colors": c, "colorspace": cs})
            for s, c, cs in [(4, 16, "rgb"), (5, 200, "ycbcr"), (6, 32, "ycbcr"), (7, 8, "rgb")]]
    serial = [tintform.quantize(image, **kw) for image, kw in jobs]
    results = [[None] * len(jobs) for _ in range(3)]

    def work(row):
        for k, (image, kw) in enumerate(jobs):
            results[row][k] = tintform.quantize(image, **kw)

    threads = [threading.Thread(target=work, args=(row,)) for row in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for row in results:
        for got, want in zip(row, serial):
            np.testing.assert_array_equal(got[0], want[0])
            np.testing.assert_array_equal(got[1], want[1])


BAD_ARRAYS = [
    ("float", np.zeros((4, 4, 4), dtype=np.float32), "uint8"),
    ("int16", np.zeros((4, 4, 4), dtype=np.int16), "uint8"),
    ("two channels", np.zeros((4, 4, 2), dtype=np.uint8), "shape"),
    ("flat", np.zeros((16,), dtype=np.uint8), "shape"),
    ("no pixels", np.zeros((0, 4, 4), dtype=np.uint8), "no pixels"),
    ("not contiguous", np.zeros((4, 8, 4), dtype=np.uint8)[:, ::2], "contiguous"),
]


@pytest.mark.parametrize("name,array,words", BAD_ARRAYS, ids=[c[0] for c in BAD_ARRAYS])
def test_bad_arrays_are_refused_by_name(name, array, words):
    with pytest.raises(ValueError, match=words):
        tintform.quantize(array)


BAD_ARGUMENTS = [
    ({"colors": 0}, "colors"),
    ({"colors": 300}, "colors"),
    ({"colorspace": "hsv"}, "colorspace"),
    ({"mask": "blue"}, "mask"),
    ({"mask": (0, 0, 256)}, "mask"),
    ({"refine": -1}, "refine"),
    ({"dither": 101}, "dither"),
    ({"switches": "-mips"}, "switches"),
    ({"switches": ["-colors", "abc"]}, "-colors abc"),
    ({"switches": ["-dither", "500"]}, "-dither"),
    ({"switches": ["-nosuchswitch"]}, "-nosuchswitch"),
]


@pytest.mark.parametrize("kwargs,words", BAD_ARGUMENTS, ids=[str(c[0]) for c in BAD_ARGUMENTS])
def test_bad_arguments_raise_value_error_naming_them(kwargs, words):
    with pytest.raises(ValueError, match=words):
        tintform.quantize(gradient_image(8, 8), **kwargs)
