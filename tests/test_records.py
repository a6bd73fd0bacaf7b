"""zelvar._records stands in for dataclasses on the command line's path: the
same class declared with both must behave alike wherever the package relies
on it (construction, defaults, equality, hashing, repr, frozen, replace)."""
from __future__ import annotations

import dataclasses

import pytest

from zelvar import _records


def declare(module):
    @module.dataclass
    class Plain:
        name: str
        count: int = 0
        tags: list[str] = module.field(default_factory=list)
        note: str = module.field(default="", repr=False)
        seen: int = module.field(default=0, repr=False, compare=False)

        def shout(self) -> str:
            return self.name.upper()

    @module.dataclass(frozen=True)
    class Frozen:
        name: str
        refs: tuple[str, ...] = ()

        def __repr__(self) -> str:  # a class's own method wins
            return f"<{self.name}>"

    return Plain, Frozen


OURS, THEIRS = declare(_records), declare(dataclasses)


@pytest.mark.parametrize("check", [
    lambda P, F: P("a").count == 0 and P("a").tags == [] and P("a").note == "",
    lambda P, F: P("a").tags is not P("a").tags,  # a fresh default each time
    lambda P, F: P("a", 2, ["x"]) == P("a", 2, ["x"]) and P("a") != P("b"),
    lambda P, F: P("a", seen=1) == P("a", seen=2),  # compare=False
    lambda P, F: repr(P("a", 1, ["t"], "n")).endswith("(name='a', count=1, tags=['t'])"),
    lambda P, F: P(name="a", count=3).shout() == "A",
    lambda P, F: P.__hash__ is None,  # mutable: unhashable
    lambda P, F: hash(F("a", ("r",))) == hash(F("a", ("r",))) and F("a") == F("a"),
    lambda P, F: repr(F("x")) == "<x>",
    lambda P, F: P("a") != ("a", 0),
], ids=["defaults", "factory", "equality", "compare-false", "repr", "methods", "unhashable",
        "frozen-hash", "own-repr", "other-types"])
def test_behaves_as_dataclasses(check):
    assert check(*OURS) and check(*THEIRS)


@pytest.mark.parametrize("module", [_records, dataclasses], ids=["records", "dataclasses"])
def test_frozen_and_replace(module):
    plain, frozen = (OURS if module is _records else THEIRS)
    item = frozen("a", ("r",))
    with pytest.raises(AttributeError):
        item.name = "b"  # type: ignore[misc]
    changed = module.replace(item, name="b")
    assert (changed.name, changed.refs, item.name) == ("b", ("r",), "a")
    original = plain("a", 1, ["t"])
    assert module.replace(original, count=2) == plain("a", 2, ["t"])
    with pytest.raises(TypeError):
        module.replace(original, colour="red")
    with pytest.raises(TypeError):
        plain()  # a field without default is required


def test_unsupported_options_fail_at_declaration():
    # A declaration using what the stand-in lacks must fail when the module
    # is imported, never behave differently later.
    with pytest.raises(TypeError):
        _records.dataclass(order=True)  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        _records.field(init=False)  # type: ignore[call-arg]
