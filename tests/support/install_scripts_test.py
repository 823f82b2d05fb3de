# The install scripts against stand-ins for dpkg-query, apt-get and the build: which packages
# install-deps asks apt for by section, and how scripts/pk orders the npm fetch, the build and pk.
# install_scripts_test.py SCRIPTS_DIR
import os
import pathlib
import stat
import subprocess
import sys
import tempfile

scripts = pathlib.Path(sys.argv[1])


def write(path, text, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(mode)


def executable(path, text):
    write(path, "#!/usr/bin/env bash\n" + text, 0o755)


# install-deps: dpkg-query reports "have" installed, apt-get logs what it is asked for.
PACKAGES = "# comment\n[pk]\nhave\nneed-pk\n\n[tests]\n# the tests' own\nneed-tests\n"
cases = [
    # (packages.txt, arguments, exit status, apt-get log, text in standard error)
    (PACKAGES, ["--pk", "--debian"], 0, "update -qq\ninstall -y -qq --no-install-recommends need-pk\n", ""),
    (PACKAGES, ["--debian"], 0, "update -qq\ninstall -y -qq --no-install-recommends need-pk need-tests\n", ""),
    ("[pk]\nhave\n[tests]\nhave\n", ["--debian"], 0, "", ""),
    ("stray\n[pk]\nhave\n", ["--debian"], 1, "", "stray is in no section of packages.txt"),
    ("[tests]\nneed-tests\n", ["--pk", "--debian"], 1, "", "no packages in section pk"),
    (PACKAGES, ["--pk", "--bogus"], 2, "", "usage: scripts/install-deps"),
]
for text, args, status, apt_log, err in cases:
    with tempfile.TemporaryDirectory() as tmp:
        top = pathlib.Path(tmp)
        for name in ("install-deps", "deps-dir"):
            write(top / "scripts" / name, (scripts / name).read_text(), 0o755)
        write(top / "scripts" / "packages.txt", text)
        log = top / "apt.log"
        executable(top / "bin" / "dpkg-query", 'for p in "$@"; do [ "$p" = have ] && echo "have install ok installed"; done\n'
                   'exit 0\n')
        executable(top / "bin" / "apt-get", f'echo "$*" >> {log}\n')
        executable(top / "bin" / "sudo", '"$@"\n')
        env = dict(os.environ, PATH=f"{top / 'bin'}:{os.environ['PATH']}")
        run = subprocess.run([str(top / "scripts" / "install-deps"), *args], capture_output=True, text=True, env=env)
        assert run.returncode == status, (args, run.returncode, run.stdout, run.stderr)
        got = log.read_text() if log.exists() else ""
        assert got == apt_log, (text, args, got)
        assert err in run.stderr, (args, run.stderr)

# scripts/pk: the stand-in fetch sleeps, then marks its end; the stand-in build records whether the
# fetch had ended when it started; the stand-in pk records whether the fetch had ended before it ran.
pk_cases = [
    # (pk arguments, fetch status, build status, exit status, fetch ended before the build, pk ran)
    (["-h"], 0, 0, 0, False, True),
    (["-h"], 1, 0, 1, False, False),
    (["-h"], 0, 1, 1, False, False),
    (["sheet.pk"], 0, 0, 0, True, True),
    (["sheet.pk"], 1, 0, 1, None, False),
]
for args, fetch_rc, build_rc, status, fetched_first, pk_ran in pk_cases:
    with tempfile.TemporaryDirectory() as tmp:
        top = pathlib.Path(tmp)
        write(top / "scripts" / "pk", (scripts / "pk").read_text(), 0o755)
        marks = top / "marks"
        marks.mkdir()
        executable(top / "scripts" / "install-deps",
                   'case " $* " in\n'
                   f'  *" --fetch "*) sleep 1; echo "fetch said this"; touch {marks}/fetched; exit {fetch_rc} ;;\n'
                   f'  *) echo "debian $*" >> {marks}/debian ;;\n'
                   'esac\n')
        executable(top / "scripts" / "build",
                   f'[ -e {marks}/fetched ] && touch {marks}/fetched-before-build\n'
                   f'echo "$*" > {marks}/build\n'
                   f'[ {build_rc} = 0 ] || exit {build_rc}\n'
                   f'echo {top}/out\n')
        executable(top / "out" / "src" / "app" / "pk",
                   f'[ -e {marks}/fetched ] && echo "pk $* after the fetch"\n')
        run = subprocess.run([str(top / "scripts" / "pk"), *args], capture_output=True, text=True)
        assert run.returncode == status, (args, fetch_rc, build_rc, run.returncode, run.stderr)
        # The fetch is always waited for and what it said is shown, whatever failed.
        assert "fetch said this" in run.stderr, (args, run.stderr)
        assert (marks / "debian").read_text() == "debian --pk --debian\n"
        if fetched_first is not None:
            build = (marks / "build").read_text().split()
            assert build[:2] == ["--no-install", "--no-tests"], build
            want = ["--target", "pk"] + (["--target", "pk-window"] if args[0].endswith(".pk") else [])
            assert build[2:] == want, build
            assert (marks / "fetched-before-build").exists() == fetched_first, args
        else:
            assert not (marks / "build").exists(), "a window build started after a failed fetch"
        assert (run.stdout == f"pk {' '.join(args)} after the fetch\n") == pk_ran, (args, run.stdout)
print("ok")
