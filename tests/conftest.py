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


SANITIZED = os.environ.get("ZELVAR_SANITIZED") == "1"
