"""`dataclass`, `field` and `replace` for the package's value classes, cheap
to import and to apply.

The standard library's dataclasses imports inspect (with ast, dis and
tokenize) and compiles five or six methods per class: on the path of
`zelvar scan` (twenty classes) that was 9.8 ms of imports and about 14 ms of
class creation out of a 108 ms start-up, measured with `python -X importtime`
on a loaded machine where the interpreter alone took 17.6 ms. Here only
__init__ is compiled, once per class, when the class makes its first
instance; equality, hashing, repr and the frozen guard are shared methods.
The subset the package uses: annotated fields with
defaults or `field(default=..., default_factory=..., repr=..., compare=...)`, and
`frozen=True`. Type checkers see the standard library's functions.
"""

from __future__ import annotations

__all__ = ["dataclass", "field", "replace", "from_fields", "record_fields"]

TYPE_CHECKING = False
if TYPE_CHECKING:
    from dataclasses import dataclass, field, replace
else:
    _MISSING = object()

    class _Field:
        __slots__ = ("default", "default_factory", "repr", "compare")

        def __init__(self, default, default_factory, repr, compare):
            self.default = default
            self.default_factory = default_factory
            self.repr = repr
            self.compare = compare

    def field(*, default=_MISSING, default_factory=_MISSING, repr=True, compare=True):
        if default is not _MISSING and default_factory is not _MISSING:
            raise ValueError("cannot specify both default and default_factory")
        return _Field(default, default_factory, repr, compare)

    class FrozenInstanceError(AttributeError):
        pass

    def _repr(self):
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in type(self).__record_repr__)
        return f"{type(self).__qualname__}({shown})"

    def _values(self):
        return tuple(getattr(self, name) for name in type(self).__record_compared__)

    def _eq(self, other):
        if other.__class__ is not self.__class__:
            return NotImplemented
        return _values(self) == _values(other)

    def _hash(self):
        return hash(_values(self))

    def _frozen_setattr(self, name, value):
        raise FrozenInstanceError(f"cannot assign to field {name!r}")

    def _frozen_delattr(self, name):
        raise FrozenInstanceError(f"cannot delete field {name!r}")

    def _first_init(cls, source, scope):
        """An __init__ that compiles the class's own on the first instance
        and hands over to it: compiling is most of a class's cost (0.1 to
        0.3 ms each), and a command's path declares classes it never makes
        (7 of 19 on an empty `zelvar scan`)."""

        def __init__(self, *args, **kwargs):
            exec(source, scope)  # noqa: S102 - our own text, built from the class's field names
            init = scope["__init__"]
            init.__qualname__ = f"{cls.__qualname__}.__init__"
            cls.__init__ = init
            init(self, *args, **kwargs)

        return __init__

    def _process(cls, frozen):
        names, shown, compared, params, body = [], [], [], [], []
        scope = {"_MISSING": _MISSING, "_setattr": object.__setattr__}
        for name, annotation in cls.__dict__.get("__annotations__", {}).items():
            if str(annotation).startswith(("ClassVar", "typing.ClassVar")):
                continue
            value = cls.__dict__.get(name, _MISSING)
            spec = value if isinstance(value, _Field) else _Field(value, _MISSING, True, True)
            names.append(name)
            if spec.repr:
                shown.append(name)
            if spec.compare:
                compared.append(name)
            if spec.default_factory is not _MISSING:
                scope[f"_factory_{name}"] = spec.default_factory
                params.append(f"{name}=_MISSING")
                value_text = f"_factory_{name}() if {name} is _MISSING else {name}"
            else:
                if spec.default is not _MISSING:
                    scope[f"_default_{name}"] = spec.default
                    params.append(f"{name}=_default_{name}")
                else:
                    params.append(name)
                value_text = name
            body.append(f"_setattr(self, {name!r}, {value_text})" if frozen
                        else f"self.{name} = {value_text}")
            if isinstance(value, _Field):
                if spec.default is _MISSING:
                    delattr(cls, name)
                else:
                    setattr(cls, name, spec.default)
        source = (f"def __init__(self, {', '.join(params)}):\n    "
                  + ("\n    ".join(body) or "pass") + "\n")
        cls.__init__ = _first_init(cls, source, scope)
        cls.__record_fields__ = tuple(names)
        cls.__record_repr__ = tuple(shown)
        cls.__record_compared__ = tuple(compared)
        if "__repr__" not in cls.__dict__:
            cls.__repr__ = _repr
        if "__eq__" not in cls.__dict__:
            cls.__eq__ = _eq
        if frozen:
            cls.__setattr__ = _frozen_setattr
            cls.__delattr__ = _frozen_delattr
            cls.__hash__ = _hash
        else:
            cls.__hash__ = None  # mutable and compared by value: unhashable, as dataclasses makes it
        return cls

    def dataclass(cls=None, /, *, frozen=False):
        if cls is None:
            return lambda cls: _process(cls, frozen)
        return _process(cls, frozen)

    def replace(record, /, **changes):
        unknown = set(changes) - set(type(record).__record_fields__)
        if unknown:
            raise TypeError(f"{type(record).__name__} has no field {sorted(unknown)[0]!r}")
        values = {name: changes.get(name, getattr(record, name)) for name in type(record).__record_fields__}
        return type(record)(**values)



def from_fields(cls: type, fields: dict[str, object]) -> object:
    """A record of this module's `dataclass` whose attributes are `fields`
    (the dict itself, which the record takes over), without calling
    __init__: for rebuilding many records from the fields they were saved
    as (10,000 rules: 2.6 ms, against 24 ms through __init__'s one call per
    field). `fields` must hold every field of the class."""
    record: object = object.__new__(cls)
    object.__setattr__(record, "__dict__", fields)
    return record


def record_fields(cls: type) -> tuple[str, ...]:
    """The names of the fields of a class of this module's `dataclass`, in
    their order."""
    names: tuple[str, ...] = getattr(cls, "__record_fields__")
    return names
