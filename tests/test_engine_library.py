"""Both extension modules run on one copy of the engine: a shared library in
zelvar_core.libs/ whose dependencies' symbols stay private."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

LOADED = ("import sys, zelvar_core, zelvar._native\n"
          "print(zelvar_core.__file__); print(zelvar._native.__file__)\n"
          "print(open('/proc/self/maps').read())")


@pytest.fixture(scope="module")
def loaded() -> tuple[Path, Path, set[Path]]:
    """The two modules' files and every file mapped once both are imported."""
    out = subprocess.run([sys.executable, "-c", LOADED], capture_output=True, text=True,
                         check=True).stdout.splitlines()
    mapped = {Path(line.split()[-1]) for line in out[2:]
              if len(line.split()) >= 6 and line.split()[-1].startswith("/")}
    return Path(out[0]), Path(out[1]), mapped


def test_both_modules_load_one_engine_library(loaded: tuple[Path, Path, set[Path]]) -> None:
    core, native, mapped = loaded
    engines = sorted(p for p in mapped if p.name.startswith("libzelvar_engine"))
    assert len(engines) == 1, engines
    assert engines[0].parent == (core.parent / "zelvar_core.libs")
    assert engines[0].parent == (native.parent.parent / "zelvar_core.libs")
    # OpenSSL, libsodium and libyaml are linked into the engine, never loaded beside it.
    assert not [p for p in mapped if p.name.startswith(("libcrypto", "libsodium", "libyaml"))]


# A text of OpenSSL's libcrypto (its assembly kernels name their author).
OPENSSL_MARK = b"CRYPTOGAMS by <appro@openssl.org>"


@pytest.mark.parametrize("module_index", [0, 1])
def test_modules_carry_no_copy_of_the_engine(loaded: tuple[Path, Path, set[Path]],
                                              module_index: int) -> None:
    # Each module is its boundary code alone: OpenSSL, which each module once
    # linked a copy of, is in the engine library only.
    engine = next(p for p in loaded[2] if p.name.startswith("libzelvar_engine"))
    assert OPENSSL_MARK in engine.read_bytes()
    assert OPENSSL_MARK not in loaded[module_index].read_bytes()


def test_engine_library_exports_only_the_engine(loaded: tuple[Path, Path, set[Path]]) -> None:
    engine = next(p for p in loaded[2] if p.name.startswith("libzelvar_engine"))
    nm = subprocess.run(["nm", "-DC", "--defined-only", str(engine)], capture_output=True,
                        text=True, check=True).stdout
    names = [line.split(" ", 2)[2] for line in nm.splitlines() if line.count(" ") >= 2]
    assert names and any(n.startswith("zelvar::signing::") for n in names)
    foreign = [n for n in names if not n.startswith(("zelvar::", "typeinfo for zelvar::",
                                                     "typeinfo name for zelvar::",
                                                     "vtable for zelvar::"))]
    assert foreign == []
