"""pip install . (offline: pip install --no-build-isolation .): builds the Python
module with the project's CMake, against the system's pybind11 and numpy."""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    """Builds the _tintform target with CMake and puts it where setuptools packs it."""

    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        subprocess.run(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTINTFORM_TESTS=OFF", "-DTINTFORM_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_tintform", "--parallel"], check=True)
        built = os.path.join(build, "python", "tintform")
        module = next((f for f in os.listdir(built) if f.startswith("_tintform") and f.endswith(".so")), None)
        if module is None:
            sys.exit("the Python module was not built: see CMake's 'Python module' line above "
                     "(python3-dev, pybind11-dev and python3-numpy are needed)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)


setup(
    name="tintform",
    version="1.93",
    description="True-colour textures into high-quality 8-bit palettized images",
    license="MIT",
    packages=["tintform"],
    package_dir={"tintform": "python/tintform"},
    package_data={"tintform": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("tintform._tintform", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.8",
    install_requires=["numpy"],
    zip_safe=False,
)
