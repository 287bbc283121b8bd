"""Builds dazizer._core from the engine's C++ sources beside this folder.

The engine (../src, ../include) is compiled into the extension itself, with
g++ (C++20) and oneTBB (Debian's libtbb-dev), so no CMake build is needed.
pybind11's build helpers are used when present; otherwise its headers alone
(Debian's pybind11-dev) suffice. DAZIZER_BUILD_JOBS sets how many files
compile at once (default: up to 4).
"""
import concurrent.futures
import os
import pathlib
import re

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SRC = ROOT / "src"


def engine_sources():
    """The library's sources: what CMake builds into dazizer_core and
    dazizer_base, without the programs, the edge-list converter and MPI."""
    sources = []
    for path in sorted(SRC.rglob("*.cc")):
        rel = path.relative_to(SRC).as_posix()
        if rel == "run/main.cc" or rel.split("/")[0] in ("adj", "mpi"):
            continue
        sources.append(os.path.relpath(path, HERE))
    return sources


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(dazizer VERSION ([0-9.]+)", text).group(1)


def pybind11_include():
    try:
        import pybind11

        return [pybind11.get_include()]
    except ImportError:  # Debian's pybind11-dev puts them in /usr/include
        return []


class ParallelBuildExt(build_ext):
    """Compiles the extension's files a few at a time."""

    def build_extensions(self):
        jobs = int(os.environ.get("DAZIZER_BUILD_JOBS", min(4, os.cpu_count() or 1)))
        compiler = self.compiler
        original = compiler.compile

        def compile_parallel(sources, output_dir=None, macros=None,
                             include_dirs=None, debug=0, extra_preargs=None,
                             extra_postargs=None, depends=None):
            macros, objects, extra, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def one(obj):
                src, ext = build[obj]
                compiler._compile(obj, src, ext, cc_args, extra, pp_opts)

            with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
                list(pool.map(one, objects))
            return objects

        compiler.compile = compile_parallel
        # g++ warns that -Wstrict-prototypes is for C; Python's flags carry it.
        for flag in ("-Wstrict-prototypes",):
            if flag in compiler.compiler_so:
                compiler.compiler_so.remove(flag)
        try:
            super().build_extensions()
        finally:
            compiler.compile = original


version = project_version()
(HERE / "dazizer" / "_version.py").write_text(f'__version__ = "{version}"\n')

core = Extension(
    "dazizer._core",
    sources=["src/binding.cc"] + engine_sources(),
    include_dirs=pybind11_include() + [str(SRC), str(ROOT / "include")],
    define_macros=[("DAZIZER_VERSION", f'"{version}"'), ("NDEBUG", None)],
    extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-g0"],
    libraries=["tbb"],
    language="c++",
)

setup(version=version, ext_modules=[core], cmdclass={"build_ext": ParallelBuildExt})
