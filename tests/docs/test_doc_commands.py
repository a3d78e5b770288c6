"""The docs test's own rules, on small Markdown trees made here: a runnable
block's output compared with the output block after it, the masks, the
wildcards, exit=N, the readable diff, --regenerate and the refusals."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "doc_commands.py")
sys.path.insert(0, HERE)
import doc_commands  # noqa: E402

F = "```"


def tree(tmp_path, readme, docs=None):
    """A checkout with README.md (and docs/*.md), one commit, and a build/."""
    src = tmp_path / "src"
    (src / "docs").mkdir(parents=True)
    (src / "build").mkdir()
    (src / ".gitignore").write_text("/build/\n")
    (src / "README.md").write_text(textwrap.dedent(readme))
    for name, text in (docs or {}).items():
        (src / "docs" / name).write_text(textwrap.dedent(text))
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-C", str(src)]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "docs"], check=True)
    return src


def run(src, *args):
    r = subprocess.run([sys.executable, TOOL, *args, str(src)], capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def test_a_block_that_prints_what_its_output_block_shows_passes(tmp_path):
    src = tree(tmp_path, f"""\
        # T

        {F}sh runnable
        echo one; echo two
        {F}

        It prints:

        {F}text output
        one
        two
        {F}
        """)
    status, out = run(src)
    assert status == 0, out
    assert "1 output blocks compared" in out


def test_a_different_output_fails_with_a_diff_numbered_by_the_file(tmp_path):
    src = tree(tmp_path, f"""\
        # T

        {F}sh runnable
        printf 'one\\ntwo\\nthree\\n'
        {F}

        {F}text output
        one
        TWO
        three
        {F}
        """)
    status, out = run(src)
    assert status == 1
    assert "README.md:3: FAILED" in out and "README.md:7" in out
    # The differing line is line 9 of README.md; the hunk says so.
    hunk = re.search(r"@@ -(\d+)", out)
    assert hunk and int(hunk.group(1)) <= 9 <= int(hunk.group(1)) + 3, out
    assert "  -TWO" in out and "  +two" in out
    assert "--regenerate" in out


def test_a_block_with_no_output_block_is_not_compared(tmp_path):
    src = tree(tmp_path, f"""\
        {F}sh runnable
        echo anything
        {F}
        """)
    assert run(src)[0] == 0


def test_the_masks_accept_what_varies_from_run_to_run(tmp_path):
    src = tree(tmp_path, f"""\
        {F}sh runnable
        echo "here: $PWD/out"
        echo "home: $HOME/.config"
        echo "temp: $(mktemp -d)/x.vcd"
        echo "gdb: listening on 127.0.0.1:$((40000 + RANDOM % 20000))"
        echo "=== 1 failed in 0.$((RANDOM % 90 + 10))s ==="
        {F}

        {F}text output
        here: <checkout>/out
        home: ~/.config
        temp: <tmp>
        gdb: listening on 127.0.0.1:3333
        === 1 failed in 0.52s ===
        {F}
        """)
    status, out = run(src)
    assert status == 0, out


def test_a_mask_hides_only_what_it_names(tmp_path):
    # An emulated time and a cycle count are compared as they are.
    src = tree(tmp_path, f"""\
        {F}sh runnable
        echo "run: 138843 cycles (46.281 ms), stopped after 10 frames"
        {F}

        {F}text output
        run: 138843 cycles (46.282 ms), stopped after 10 frames
        {F}
        """)
    assert run(src)[0] == 1


def test_wildcards_stand_for_lines_and_for_text_in_a_line(tmp_path):
    src = tree(tmp_path, f"""\
        {F}sh runnable
        seq 1 20; echo "DC=127,127,127,127 end"
        {F}

        {F}text output
        1
        ...
        20
        DC=127,... end
        {F}
        """)
    assert run(src)[0] == 0, run(src)[1]
    # A `...` line stands for lines, not for a differing last line.
    src2 = tree(tmp_path / "b", f"""\
        {F}sh runnable
        seq 1 20
        {F}

        {F}text output
        1
        ...
        19
        {F}
        """)
    assert run(src2)[0] == 1


def test_standard_error_is_compared_by_its_own_block(tmp_path):
    src = tree(tmp_path, f"""\
        {F}sh runnable
        echo to-out; echo to-err >&2
        {F}

        {F}text output
        to-out
        {F}

        {F}text output stderr
        to-err
        {F}
        """)
    assert run(src)[0] == 0
    swapped = tree(tmp_path / "b", f"""\
        {F}sh runnable
        echo to-out; echo to-err >&2
        {F}

        {F}text output stderr
        to-out
        {F}
        """)
    assert run(swapped)[0] == 1


def test_a_block_exits_as_its_fence_says(tmp_path):
    fails = f"""\
        {F}sh runnable{{}}
        echo before; exit 3
        {F}

        {F}text output
        before
        {F}
        """
    assert run(tree(tmp_path / "a", fails.format(" exit=3")))[0] == 0
    status, out = run(tree(tmp_path / "b", fails.format("")))
    assert status == 1 and "exit 3" in out
    status, out = run(tree(tmp_path / "c", fails.format(" exit=1")))
    assert status == 1 and "expected 1" in out


def test_regenerate_rewrites_a_differing_block_and_keeps_what_still_holds(tmp_path):
    src = tree(tmp_path, f"""\
        # T

        {F}sh runnable
        echo "gdb: listening on 127.0.0.1:$((40000 + RANDOM % 20000))"
        echo "newest frame: 2 at cycle 29834"
        seq 1 5
        {F}

        {F}text output
        gdb: listening on 127.0.0.1:3333
        newest frame: 2 at cycle 18799
        1
        ...
        {F}

        after
        """)
    status, out = run(src, "--regenerate")
    assert status == 0, out
    text = (src / "README.md").read_text()
    assert "127.0.0.1:3333" in text          # a line that still matches stays as written
    assert "cycle 29834" in text and "cycle 18799" not in text
    assert text.rstrip().endswith("after")
    assert "1\n...\n" in text                # the wildcard kept
    assert run(src)[0] == 0


def test_regenerate_writes_placeholders_for_what_varies(tmp_path):
    src = tree(tmp_path, f"""\
        {F}sh runnable
        echo "at $PWD"
        {F}

        {F}text output
        nothing
        {F}
        """)
    assert run(src, "--regenerate")[0] == 0
    assert "at <checkout>\n" in (src / "README.md").read_text()


def test_only_runs_the_one_block_it_names(tmp_path):
    src = tree(tmp_path, f"""\
        {F}sh runnable
        exit 1
        {F}
        """, {"x.md": f"""\
        {F}sh runnable
        echo x
        {F}

        {F}text output
        x
        {F}
        """})
    assert run(src)[0] == 1
    status, out = run(src, "--only", "docs/x.md:1")
    assert status == 0 and "1 runnable blocks" in out
    assert run(src, "--only", "docs/x.md:2")[0] == 2


@pytest.mark.parametrize("text, says", [
    (f"{F}\nsome output\n{F}\n", "README.md:1: a fence without an info string"),
    (f"{F}text output\nx\n{F}\n", "README.md:1: an output block with no"),
    (f"{F}sh runnable\necho\n{F}\n\n{F}sh\necho\n{F}\n\n{F}text output\nx\n{F}\n", "README.md:9: an output block with no"),
    (f"{F}sh runnable\necho\n{F}\n{F}text output\n{F}\n{F}text output\n{F}\n", "a second stdout output block"),
    (f"{F}sh runnable exit=x\necho\n{F}\n", "unknown word"),
    (f"{F}text output stdout\nx\n{F}\n", "takes only the word stderr"),
])
def test_blocks_the_rules_do_not_take_are_refused(tmp_path, text, says):
    status, out = run(tree(tmp_path, text))
    assert status != 0 and says in out, out


def test_the_alignment_keeps_written_lines_and_replaces_like_with_like():
    mask = doc_commands.Masks()
    changes, ops = doc_commands.align(
        ["...", "s.scn:14: failed: expect frame all 0,0,2", "..."],
        ["scenario o.scn (12 steps)", "ok 3 wait", "o.scn:14: failed: expect frame all 0,0,2", "image: x"], mask)
    assert changes == 1
    assert doc_commands.regenerated(ops) == ["...", "o.scn:14: failed: expect frame all 0,0,2", "..."]
    changes, ops = doc_commands.align(["...", "X"], ["A", "X", "B"], mask)
    assert changes == 1 and doc_commands.regenerated(ops) == ["...", "X", "B"]
    assert doc_commands.align(["a", "...", "b"], ["a", "b"], mask)[0] == 0
    assert doc_commands.align(["a"], [], mask)[0] == 1
