"""Walking a governance tree: which files count, how folders and links are
followed, and what a load reports."""
import os
import threading

import pytest

import zelvar_core


def rules_text(*ids):
    body = "".join(f"  - {{id: {i}, name: n, severity: s}}\n" for i in ids)
    return "namespace: n\nversion: v\nrules:\n" + body


def put(path, *ids):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(rules_text(*ids))


def ids_in(engine, root):
    result = engine.load_rules_from_dir(str(root))
    assert list(result) == ["total_rules_loaded", "rule_ids"]
    assert result["total_rules_loaded"] == len(result["rule_ids"]) == len(set(result["rule_ids"]))
    return sorted(result["rule_ids"])


@pytest.fixture
def gov(in_tmp):
    root = in_tmp / "gov"
    root.mkdir()
    return root


def test_nested_files_and_duplicate_ids(engine, gov):
    put(gov / "a.zelvar", "R-1", "R-2")
    put(gov / "sub" / "b.zelvar", "R-2", "R-3")
    put(gov / "sub" / "deeper" / "c.zelvar", "R-1", "R-1")
    assert ids_in(engine, gov) == ["R-1", "R-2", "R-3"]


@pytest.mark.parametrize("name, counts", [
    ("rules.zelvar", True),
    ("a.b.zelvar", True),
    ("a..zelvar", True),
    ("..zelvar", True),  # the last dot is not the first character
    ("RULES.ZELVAR", False),
    ("rules.Zelvar", False),
    ("rules.zelvar.bak", False),
    ("rules.yaml", False),
    (".zelvar", False),
    ("zelvar", False),
    ("rules.zelvar ", False),
    ("rules.", False),
])
def test_which_file_names_count(engine, gov, name, counts):
    put(gov / name, "R-1")
    assert ids_in(engine, gov) == (["R-1"] if counts else [])


@pytest.mark.parametrize("folder", [".git", "node_modules", "target", ".zelvar", "x.zelvar"])
def test_no_folder_is_excluded(engine, gov, folder):
    put(gov / folder / "r.zelvar", "R-1")
    assert ids_in(engine, gov) == ["R-1"]


def test_rejected_file_adds_nothing_and_walk_goes_on(engine, gov):
    put(gov / "a.zelvar", "A-1")
    (gov / "b.zelvar").write_text(rules_text("B-1") + "  - {id: B-2, name: n}\n")  # B-2 lacks severity
    (gov / "c.zelvar").write_bytes(rules_text("C-1").encode() + b"# \xff\n")  # not UTF-8
    (gov / "d.zelvar").write_text(rules_text("D-1") + "---\n" + rules_text("D-2"))
    (gov / "e.zelvar").write_text("")
    put(gov / "z" / "f.zelvar", "F-1")
    assert ids_in(engine, gov) == ["A-1", "F-1"]


@pytest.mark.parametrize("gov_dir", ["does-not-exist", "file.zelvar", "", "gov/../missing"])
def test_unusable_gov_dir_gives_empty_result(engine, in_tmp, gov_dir):
    put(in_tmp / "file.zelvar", "R-1")
    assert engine.load_rules_from_dir(gov_dir) == {"total_rules_loaded": 0, "rule_ids": []}


def test_gov_dir_with_nul_byte_names_nothing(engine, gov):
    # The C library would stop at the NUL and read "gov" instead.
    put(gov / "r.zelvar", "R-1")
    assert engine.load_rules_from_dir(str(gov) + "\0/elsewhere") == {"total_rules_loaded": 0, "rule_ids": []}


def test_relative_and_absolute_gov_dir(engine, gov):
    put(gov / "r.zelvar", "R-1")
    assert ids_in(engine, "gov") == ids_in(engine, gov) == ids_in(engine, "gov/") == ["R-1"]


def test_links_are_followed(engine, in_tmp, gov):
    put(in_tmp / "outside" / "o.zelvar", "OUT-1")
    put(in_tmp / "lone.zelvar", "FILE-1")
    (gov / "to_outside").symlink_to(in_tmp / "outside", target_is_directory=True)
    (gov / "linked.zelvar").symlink_to(in_tmp / "lone.zelvar")
    (gov / "dangling.zelvar").symlink_to(in_tmp / "nowhere")
    (gov / "dangling_dir").symlink_to(in_tmp / "nowhere", target_is_directory=True)
    assert ids_in(engine, gov) == ["FILE-1", "OUT-1"]


def test_directory_link_cycles_end(engine, in_tmp, gov):
    put(gov / "a" / "ra.zelvar", "A-1")
    put(gov / "b" / "rb.zelvar", "B-1")
    (gov / "self").symlink_to(gov, target_is_directory=True)
    (gov / "a" / "to_b").symlink_to(gov / "b", target_is_directory=True)
    (gov / "b" / "to_a").symlink_to(gov / "a", target_is_directory=True)
    (gov / "a" / "up").symlink_to("..", target_is_directory=True)
    # Reached only through a link inside the cycle: must still be visited.
    put(in_tmp / "beyond" / "r.zelvar", "BEYOND-1")
    (gov / "b" / "beyond").symlink_to(in_tmp / "beyond", target_is_directory=True)
    (in_tmp / "beyond" / "back").symlink_to(gov, target_is_directory=True)
    assert ids_in(engine, gov) == ["A-1", "B-1", "BEYOND-1"]
    # Starting inside the cycle reaches the same directories.
    assert ids_in(engine, gov / "self" / "a" / "to_b") == ["A-1", "B-1", "BEYOND-1"]


def test_many_links_to_one_folder_stay_cheap(engine, in_tmp, gov):
    # 40 levels, each linking twice to the next: 2**40 paths, 41 folders.
    levels = [in_tmp / f"level{i}" for i in range(41)]
    for level in levels:
        level.mkdir()
    for here, below in zip(levels, levels[1:]):
        (here / "left").symlink_to(below, target_is_directory=True)
        (here / "right").symlink_to(below, target_is_directory=True)
    put(levels[-1] / "bottom.zelvar", "BOTTOM-1")
    assert ids_in(engine, levels[0]) == ["BOTTOM-1"]


def test_deep_tree(engine, gov):
    path = gov
    for _ in range(300):
        path = path / "d"
    put(path / "r.zelvar", "DEEP-1")
    assert ids_in(engine, gov) == ["DEEP-1"]


def test_fifo_and_folder_named_like_rule_files_do_not_block(engine, gov):
    put(gov / "r.zelvar", "R-1")
    os.mkfifo(gov / "pipe.zelvar")
    # A writer that never writes would keep a blocking read waiting forever.
    assert ids_in(engine, gov) == ["R-1"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads everything")
def test_unreadable_entries_are_skipped(engine, gov):
    put(gov / "ok.zelvar", "OK-1")
    put(gov / "locked" / "r.zelvar", "LOCKED-1")
    put(gov / "secret.zelvar", "SECRET-1")
    (gov / "locked").chmod(0)
    (gov / "secret.zelvar").chmod(0)
    try:
        assert ids_in(engine, gov) == ["OK-1"]
    finally:
        (gov / "locked").chmod(0o755)


def test_each_call_reads_the_tree_afresh(engine, gov):
    put(gov / "a.zelvar", "R-1")
    first = ids_in(engine, gov)
    assert ids_in(engine, gov) == first == ["R-1"]
    put(gov / "b.zelvar", "R-2")
    (gov / "a.zelvar").unlink()
    assert ids_in(engine, gov) == ["R-2"]


def test_loading_rules_changes_no_other_result(engine, gov):
    put(gov / "a.zelvar", "AGT-001", "SEC-001")
    statutory = engine.get_statutory_mappings("AGT-001")
    healing = engine.generate_healing_payload("AGT-001", "Agent", "HIGH", "EU-ART14")
    engine.load_rules_from_dir(str(gov))
    assert engine.get_statutory_mappings("AGT-001") == statutory
    assert engine.get_statutory_mappings("R-1") == []
    assert engine.generate_healing_payload("AGT-001", "Agent", "HIGH", "EU-ART14") == healing


def test_arguments(engine, gov):
    put(gov / "r.zelvar", "R-1")
    assert engine.load_rules_from_dir(gov_dir=str(gov))["rule_ids"] == ["R-1"]

    class Path(str):
        pass

    assert engine.load_rules_from_dir(Path(str(gov)))["rule_ids"] == ["R-1"]
    with pytest.raises(TypeError, match="argument 'gov_dir': "):
        engine.load_rules_from_dir(gov)  # a pathlib.Path is not a str
    with pytest.raises(TypeError, match="argument 'gov_dir': "):
        engine.load_rules_from_dir(str(gov).encode())
    with pytest.raises(UnicodeEncodeError):
        engine.load_rules_from_dir("gov\udc80")
    with pytest.raises(TypeError):
        engine.load_rules_from_dir()
    with pytest.raises(TypeError):
        engine.load_rules_from_dir(str(gov), gov_dir=str(gov))
    assert zelvar_core.ZelvarEngine.load_rules_from_dir.__text_signature__ == "($self, gov_dir)"
    assert (zelvar_core.ZelvarEngine.load_rules_from_dir.__doc__
            == "Dynamically load and parse all .zelvar rules from governance directory")


def test_large_tree_from_threads(engine, gov):
    # The interpreter lock serialises calls; results must not interfere.
    for i in range(50):
        put(gov / f"d{i % 7}" / f"r{i}.zelvar", *[f"R-{i}-{j}" for j in range(20)])
    expected = sorted(f"R-{i}-{j}" for i in range(50) for j in range(20))
    results = []

    def work():
        results.append(ids_in(engine, gov))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4
