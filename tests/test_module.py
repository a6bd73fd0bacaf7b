"""The module boundary: import, class shape, argument matching and conversion."""
import importlib
import inspect
import os
import subprocess
import sys

import pytest

import zelvar_core
from zelvar_core import ZelvarEngine

# name, signature line, description (None: empty), sample arguments by name
METHODS = [
    ("scan_directory_detailed", "($self, dir_path)",
     "Detailed code scanner returning file_path:line_number findings and multi-jurisdiction rule IDs",
     {"dir_path": "no-such-dir"}),
    ("generate_keypair", "($self)", "Generate fresh Ed25519 keypair for local identity", {}),
    ("sign_ed25519", "($self, chain_hash, private_key_hex)",
     "Asymmetrically sign DAC block hash with local Ed25519 private key",
     {"chain_hash": "h", "private_key_hex": "00" * 32}),
    ("verify_ed25519", "($self, chain_hash, signature_hex, public_key_hex)",
     "Verify Ed25519 signature in constant time with public key",
     {"chain_hash": "h", "signature_hex": "00" * 64, "public_key_hex": "00" * 32}),
    ("generate_healing_payload", "($self, rule_id, default_name, severity, statute_ref)",
     "Generate dynamic domain-agnostic self-healing payload for a rule violation",
     {"rule_id": "R", "default_name": "n", "severity": "s", "statute_ref": "x"}),
    ("load_rules_from_dir", "($self, gov_dir)",
     "Dynamically load and parse all .zelvar rules from governance directory",
     {"gov_dir": "no-such-dir"}),
    ("audit_payload", "($self, payload_bytes)", "Synchronous zero-copy payload audit gate",
     {"payload_bytes": b"hello"}),
    ("audit_payload_async", "($self, payload_bytes)", None, {"payload_bytes": b"hello"}),
    ("queue_dac_block", "($self, entry_id, timestamp, chain_hash, signature)",
     "Enqueue signed DAC block into persistent offline journal",
     {"entry_id": "e", "timestamp": "t", "chain_hash": "c", "signature": "s"}),
    ("get_pending_ledger_count", "($self)",
     "Return total pending unsynced DAC blocks queued on local disk", {}),
    ("flush_offline_queue", "($self)",
     "Mark all queued local journal blocks as synced after hub connection recovers", {}),
    ("scan_directory", "($self, dir_path)", "Parallel multi-threaded zero-copy directory scanner",
     {"dir_path": "no-such-dir"}),
    ("sign_chain_hash", "($self, chain_hash, secret_key)",
     "Sign DAC block hash with HMAC-SHA256 (Enterprise Hub mode)",
     {"chain_hash": "h", "secret_key": "k"}),
    ("verify_chain_hash", "($self, chain_hash, signature, secret_key)",
     "Verify HMAC-SHA256 DAC block hash signature",
     {"chain_hash": "h", "signature": "s", "secret_key": "k"}),
    ("get_statutory_mappings", "($self, rule_id)",
     "Look up statutory legal mappings for a given rule ID", {"rule_id": "AGT-001"}),
    ("version", "($self)", None, {}),
]
NO_ARG_METHODS = [m for m, _, _, a in METHODS if not a]
SYNC_WITH_ARGS = [(m, a) for m, _, _, a in METHODS if a and m != "audit_payload_async"]


def test_module_shape():
    assert zelvar_core.__all__ == ["ZelvarEngine"]
    assert ZelvarEngine.__module__ == "builtins"
    assert ZelvarEngine.__qualname__ == "ZelvarEngine"
    assert ZelvarEngine.__text_signature__ == "()"
    assert "governance engine" in ZelvarEngine.__doc__
    assert zelvar_core.__doc__.strip()


def test_reimport_gives_same_module():
    first = sys.modules.pop("zelvar_core")
    try:
        again = importlib.import_module("zelvar_core")
        assert again is first
        assert again.__all__ == ["ZelvarEngine"]
    finally:
        sys.modules["zelvar_core"] = first


def test_methods_registered_in_order_with_signatures():
    names = [n for n in vars(ZelvarEngine) if not n.startswith("__")]
    assert names == [m for m, _, _, _ in METHODS]
    for name, sig, doc, _ in METHODS:
        method = getattr(ZelvarEngine, name)
        assert method.__text_signature__ == sig, name
        if name == "audit_payload_async":
            assert "asynchronous" in method.__doc__.lower()
        else:
            assert method.__doc__ == doc, name
        params = list(inspect.signature(method).parameters)
        assert params == ["self"] + [p.strip() for p in sig[7:-1].split(",") if p.strip()], name


def test_class_is_final_and_slotless(engine):
    with pytest.raises(TypeError):
        class Sub(ZelvarEngine):  # noqa: F841
            pass
    with pytest.raises(AttributeError):
        engine.anything = 1
    assert not hasattr(engine, "__dict__")


@pytest.mark.parametrize("args,kwargs", [((1,), {}), ((), {"x": 1}), (("a", "b"), {})])
def test_constructor_takes_no_arguments(in_tmp, args, kwargs):
    with pytest.raises(TypeError, match=r"ZelvarEngine\.__new__\(\)"):
        ZelvarEngine(*args, **kwargs)


@pytest.mark.parametrize("name", NO_ARG_METHODS)
def test_no_arg_methods_refuse_arguments(engine, name):
    with pytest.raises(TypeError, match=rf"ZelvarEngine\.{name}\(\) takes no arguments"):
        getattr(engine, name)(1)


@pytest.mark.parametrize("name,kwargs", SYNC_WITH_ARGS)
def test_keywords_and_positions_agree(engine, name, kwargs):
    def strip_timing(result):
        if isinstance(result, dict):
            return {k: v for k, v in result.items() if not k.endswith("microsec")}
        return result

    by_pos = getattr(engine, name)(*kwargs.values())
    by_kw = getattr(engine, name)(**kwargs)
    assert strip_timing(by_pos) == strip_timing(by_kw)


@pytest.mark.parametrize("name,kwargs", SYNC_WITH_ARGS)
def test_argument_matching_errors(engine, name, kwargs):
    method = getattr(engine, name)
    values = list(kwargs.values())
    first = next(iter(kwargs))
    with pytest.raises(TypeError, match=rf"ZelvarEngine\.{name}\(\).*missing required argument"):
        method(*values[:-1])
    with pytest.raises(TypeError, match=rf"ZelvarEngine\.{name}\(\) takes at most"):
        method(*values, "surplus")
    with pytest.raises(TypeError, match=r"invalid keyword argument"):
        method(*values, bogus=1)
    with pytest.raises(TypeError, match=rf"argument for ZelvarEngine\.{name}\(\) given by name \('{first}'\) and position"):
        method(*values, **{first: values[0]})


@pytest.mark.parametrize("name,kwargs", SYNC_WITH_ARGS)
def test_argument_conversion_errors(engine, name, kwargs):
    method = getattr(engine, name)
    for i, (param, good) in enumerate(kwargs.items()):
        bad = 5
        args = list(kwargs.values())
        args[i] = bad
        with pytest.raises(TypeError, match=rf"^argument '{param}': "):
            method(*args)


@pytest.mark.parametrize("bad", ["text", bytearray(b"x"), memoryview(b"x"), 3, None])
def test_payload_must_be_bytes(engine, bad):
    with pytest.raises(TypeError, match=r"^argument 'payload_bytes': "):
        engine.audit_payload(bad)


def test_bytes_subclass_accepted(engine):
    class B(bytes):
        pass
    assert engine.audit_payload(B(b"jailbreak"))["matched_rule_ids"] == ["SEC-001"]


def test_lone_surrogate_raises_unicode_encode_error(engine):
    with pytest.raises(UnicodeEncodeError):
        engine.get_statutory_mappings("\ud800")
    with pytest.raises(TypeError, match=r"^argument 'rule_id': "):
        engine.get_statutory_mappings(1)


def test_str_subclass_accepted(engine):
    class S(str):
        pass
    assert engine.get_statutory_mappings(S("AGT-001")) == engine.get_statutory_mappings("AGT-001")


def test_version(engine):
    assert engine.version() == "6.0.0"
    assert engine.version() is not engine.version()


def test_construction_state(in_tmp):
    (in_tmp / ".zelvar").mkdir()
    (in_tmp / ".zelvar" / "ledger.journal").write_bytes(b"keep me\n")
    ZelvarEngine()
    assert (in_tmp / ".zelvar" / "ledger.journal").read_bytes() == b"keep me\n"


def test_construction_survives_blocked_workspace(in_tmp):
    (in_tmp / ".zelvar").write_text("a file where the folder should be")
    engine = ZelvarEngine()
    assert engine.version() == "6.0.0"
    with pytest.raises(OSError, match=r"^Failed to write ledger journal: "):
        engine.queue_dac_block("e", "t", "c", "s")


def test_construction_creates_workspace(in_tmp):
    ZelvarEngine()
    assert (in_tmp / ".zelvar").is_dir()


def test_subinterpreter_refused():
    code = (
        "import zelvar_core, _xxsubinterpreters as s\n"
        "i = s.create()\n"
        "try:\n"
        "    s.run_string(i, 'import zelvar_core')\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=os.environ.copy(), timeout=60)
    assert out.returncode == 0, out.stderr
    assert "ImportError" in out.stdout and "subinterpreters" in out.stdout


def test_internal_fault_is_a_base_exception(in_tmp):
    code = (
        "import zelvar_core\n"
        "e = zelvar_core.ZelvarEngine()\n"
        "try:\n"
        "    e.version()\n"
        "except Exception:\n"
        "    print('caught as Exception')\n"
        "except BaseException as exc:\n"
        "    print(type(exc).__name__, exc.args, type(exc).__mro__[1].__name__)\n"
        "print(e.version.__name__, 'still usable')\n"
    )
    env = dict(os.environ, ZELVAR_TEST_FAULT_IN_VERSION="1")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[0] == "InternalFault ('injected fault',) BaseException"
