"""Finding and loading libOrvaTrader.so."""
import pytest

import orvatrader
from orvatrader import _library

from conftest import LIBRARY


def test_the_path_given_then_the_environment_then_the_release_build(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv(_library.ENVIRONMENT_VARIABLE, LIBRARY)
    assert _library.candidate_paths("/given/lib.so") == ["/given/lib.so"]
    assert _library.candidate_paths()[:2] == [LIBRARY, str(tmp_path / "build" / "release" / "libOrvaTrader.so")]
    loaded = orvatrader.Library()
    assert loaded.path == LIBRARY
    assert (loaded.version(), loaded.system_name()) == (25, "维德通商")


def test_a_library_that_is_not_there_is_named_in_the_error():
    with pytest.raises(orvatrader.LibraryNotFound, match="/nowhere/libOrvaTrader.so: no such file"):
        orvatrader.Library("/nowhere/libOrvaTrader.so")
