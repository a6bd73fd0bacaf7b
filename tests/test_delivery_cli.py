"""`zelvar ledger deliver | pending | verify` as a user runs them: output,
exit statuses, and clean errors."""
from __future__ import annotations

import json
from pathlib import Path

import pytest

from cli_support import assert_clean_failure, run_zelvar
from ledger_lines import JOURNAL
from zelvar.keys import IDENTITY as IDENTITY_PATH
from pg_server import _free_port


IDENTITY = Path(IDENTITY_PATH)


@pytest.fixture
def journal(engine):
    """Three signed blocks pending in the test folder's journal; returns the
    signing key pair."""
    keys = engine.generate_keypair()
    # The host's identity signs its blocks and its deliveries' manifests.
    IDENTITY.write_text(json.dumps(keys))
    for i in range(3):
        chain = f"chain-{i}"
        engine.queue_dac_block(f"blk-{i}", f"2026-01-0{i + 1}T00:00:00Z", chain,
                               engine.sign_ed25519(chain, keys["private_key_pem"]))
    return keys


def test_deliver_then_verify(in_tmp, journal):
    hub = f"sqlite:///{in_tmp}/hub.db"
    done = run_zelvar("ledger", "deliver", "--hub", hub, cwd=in_tmp)
    assert (done.returncode, done.stdout) == (0, f"3 DAC blocks delivered to {hub}; 0 pending\n")
    again = run_zelvar("ledger", "deliver", "--hub", hub, "--json", cwd=in_tmp)
    assert json.loads(again.stdout) == {"hub": hub, "delivered": 0, "marked": 0, "remaining": 0,
                                        "refused": [], "error": None}

    (in_tmp / "keys.json").write_text(json.dumps(journal))
    ok = run_zelvar("ledger", "verify", "--hub", hub, "--public-key", "keys.json", cwd=in_tmp)
    assert (ok.returncode, ok.stdout) == (0, f"3 DAC blocks checked in {hub}: 0 failed\n")

    (in_tmp / "other.txt").write_text(run_zelvar("keygen", "--json", cwd=in_tmp).stdout)
    bad = run_zelvar("ledger", "verify", "--hub", hub, "--public-key", "other.txt", "--json",
                     cwd=in_tmp)
    report = json.loads(bad.stdout)
    assert bad.returncode == 1
    assert (report["checked"], report["failed"]) == (3, 3)
    assert {f["entry_id"] for f in report["failures"]} == {"blk-0", "blk-1", "blk-2"}


def test_deliver_uses_the_default_hub_or_zelvar_hub(in_tmp, journal):
    env_hub = f"sqlite:///{in_tmp}/from-env.db"
    assert run_zelvar("ledger", "deliver", cwd=in_tmp, env={"ZELVAR_HUB": env_hub}).stdout.endswith(
        f"to {env_hub}; 0 pending\n")
    assert (in_tmp / "from-env.db").exists()
    assert not (in_tmp / ".zelvar" / "hub.db").exists()


def test_hub_chosen_by_flag_then_environment_then_configuration(in_tmp, journal):
    (in_tmp / "pyproject.toml").write_text(
        f'[tool.zelvar]\nhub = "sqlite:///{in_tmp}/from-config.db"\n')
    env_hub = f"sqlite:///{in_tmp}/from-env.db"
    flag_hub = f"sqlite:///{in_tmp}/from-flag.db"
    for args, env, used in [(["--hub", flag_hub], {"ZELVAR_HUB": env_hub}, "from-flag.db"),
                            ([], {"ZELVAR_HUB": env_hub}, "from-env.db"),
                            ([], {}, "from-config.db")]:
        done = run_zelvar("ledger", "deliver", *args, cwd=in_tmp, env=env)
        assert done.returncode == 0 and done.stdout.endswith(f"/{used}; 0 pending\n"), done
    assert not (in_tmp / ".zelvar" / "hub.db").exists()
    (in_tmp / "pyproject.toml").write_text("[tool.zelvar]\nhub = 7\n")
    assert_clean_failure(run_zelvar("ledger", "deliver", cwd=in_tmp), "tool.zelvar.hub")


def test_unreachable_hub_exits_1_and_marks_nothing(in_tmp, journal):
    before = JOURNAL.read_bytes()
    url = f"postgresql://zelvar:not-a-real-password@127.0.0.1:{_free_port()}/db"
    proc = run_zelvar("ledger", "deliver", "--hub", url, cwd=in_tmp)
    assert proc.returncode == 1
    assert "Traceback" not in proc.stderr
    assert "cannot connect to hub postgresql://zelvar:***@127.0.0.1" in proc.stderr
    assert "not-a-real-password" not in proc.stderr + proc.stdout
    assert "nothing delivered; 3 DAC blocks pending" in proc.stderr
    assert JOURNAL.read_bytes() == before


@pytest.mark.parametrize("args, problem", [
    (["deliver", "--hub", "ftp://hub"], "unknown hub URL scheme 'ftp'"),
    (["deliver", "--batch-size", "0"], "must be 1 or more"),
    (["verify", "--hub", "sqlite:///hub.db"], "--public-key"),
    (["verify", "--public-key", "missing.txt"], "cannot read key registry missing.txt"),
    (["verify", "--public-key", "empty.txt"], "key registry empty.txt holds no public key"),
    (["verify", "--public-key", "bad.txt"], "bad.txt:1: not an Ed25519 public key"),
    (["pending", "--format", "xml"], "invalid choice"),
])
def test_usage_errors_exit_2(in_tmp, journal, args, problem):
    (in_tmp / "empty.txt").write_text("# nobody yet\n")
    (in_tmp / "bad.txt").write_text("host 1234\n")
    before = JOURNAL.read_bytes()
    assert_clean_failure(run_zelvar("ledger", *args, cwd=in_tmp), problem)
    assert JOURNAL.read_bytes() == before


@pytest.mark.parametrize("url", ["ftp://hub", "hub.db"])
def test_a_mistyped_hub_url_leaves_no_identity_behind(in_tmp, url):
    assert_clean_failure(run_zelvar("ledger", "deliver", "--hub", url, cwd=in_tmp), "hub URL")
    assert not (in_tmp / IDENTITY_PATH).exists()


def test_pending_lists_blocks_as_text_and_json_lines(in_tmp, journal, engine):
    engine.queue_dac_block("tab\there", "t", "c\x1b[31m", "s")
    text = run_zelvar("ledger", "pending", cwd=in_tmp)
    assert text.stdout.splitlines() == [
        "blk-0\t2026-01-01T00:00:00Z\tchain-0", "blk-1\t2026-01-02T00:00:00Z\tchain-1",
        "blk-2\t2026-01-03T00:00:00Z\tchain-2", "tab here\tt\tc\\x1b[31m", "4 pending DAC blocks"]
    lines = run_zelvar("ledger", "pending", "--format", "jsonl", cwd=in_tmp).stdout.splitlines()
    rows = [json.loads(line) for line in lines]
    assert [row["entry_id"] for row in rows] == ["blk-0", "blk-1", "blk-2", "tab\there"]
    assert rows[3]["chain_hash"] == "c\x1b[31m"
    assert set(rows[0]) == {"entry_id", "timestamp_utc", "chain_hash", "signature", "block_key"}
    assert run_zelvar("ledger", "--json", "pending", cwd=in_tmp).stdout.splitlines() == lines


def test_count_takes_its_format_before_or_after_the_action(in_tmp, journal):
    for args in (["ledger", "--json", "count"], ["ledger", "count", "--json"]):
        assert json.loads(run_zelvar(*args, cwd=in_tmp).stdout) == {"pending": 3}


def test_deliver_in_a_folder_without_a_journal(in_tmp):
    proc = run_zelvar("ledger", "deliver", cwd=in_tmp)
    assert (proc.returncode, proc.stdout) == (
        0, "0 DAC blocks delivered to sqlite:///.zelvar/hub.db; 0 pending\n")
