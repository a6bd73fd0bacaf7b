import os

import pytest

import zelvar_core


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """Run the test with a fresh temporary folder as the current directory:
    engines create their workspace folder and read their mitigation file
    relative to it."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def engine(in_tmp):
    return zelvar_core.ZelvarEngine()


@pytest.fixture(scope="module")
def engine_once(tmp_path_factory):
    """One engine for a whole module, for property tests that run a test
    body many times."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("engine"))
    try:
        yield zelvar_core.ZelvarEngine()
    finally:
        os.chdir(old)


SANITIZED = os.environ.get("ZELVAR_SANITIZED") == "1"
