#!/usr/bin/env python3
"""Runs the README's shell blocks (```sh) as written, in order, in one bash,
in a copy of the source tree, with HOME in a temporary folder: the build
without the tests, the install into "$HOME/kyhttp", kyfetch against the
python server the README starts, and the C++ example (the ```cpp block, saved
as myapp.cpp as the README says) built through pkg-config and run.

The one change made to the text: the README's port 8080 becomes a free port,
so that the test meets no other server. Left out, by their first line:
scripts/test-all.sh is what CI runs (.ci/run), and this test is one of its
stages; scripts/demo.sh installs packages as root and has a job of its own.

usage: run_readme_commands.py README SOURCE_DIR WORK_DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys

NOT_RUN = {
    "scripts/test-all.sh": "what CI runs; this test is one of its stages",
    "scripts/demo.sh": "installs packages as root; a job of its own",
}


def fenced_blocks(readme, language):
    return re.findall(r"^```" + language + r"\n(.*?)^```$", readme, re.M | re.S)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def copy_sources(source, target):
    skipped = shutil.ignore_patterns("build", "build-*", ".git", "__pycache__")
    shutil.copytree(source, target, ignore=skipped, symlinks=True)


def main():
    readme_path, source, work = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(readme_path, encoding="utf-8") as file:
        readme = file.read()
    shutil.rmtree(work, ignore_errors=True)
    tree, home = os.path.join(work, "src"), os.path.join(work, "home")
    copy_sources(source, tree)
    os.makedirs(home)

    port = str(free_port())
    script = ["set -euo pipefail", "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT"]
    for block in fenced_blocks(readme, "sh"):
        first = block.splitlines()[0].strip()
        if first in NOT_RUN:
            print("not run: %s (%s)" % (first, NOT_RUN[first]))
            continue
        script.append(block.replace("8080", port))
    example = fenced_blocks(readme, "cpp")
    if len(example) != 1 or "myapp.cpp" not in readme:
        sys.exit("the README should hold one ```cpp block, saved as myapp.cpp")
    with open(os.path.join(tree, "myapp.cpp"), "w", encoding="utf-8") as file:
        file.write(example[0].replace("8080", port))

    environment = dict(os.environ, HOME=home)
    environment.pop("PKG_CONFIG_PATH", None)
    command = ["bash", "-c", "\n".join(script)]
    if shutil.which("taskset"):
        command = ["taskset", "-c", "0-5"] + command  # the README builds with -j
    print("\n".join(script))
    ran = subprocess.run(command, cwd=tree, env=environment, capture_output=True, text=True)
    print(ran.stdout)
    print(ran.stderr, file=sys.stderr)
    faults = []
    if ran.returncode != 0:
        faults.append("the README's commands exited %d" % ran.returncode)
    for expected in ("200 6\n", "hello\n"):
        if expected not in ran.stdout:
            faults.append("the README promises %r on the output" % expected)
    copy = os.path.join(tree, "a-copy.txt")
    if not os.path.exists(copy) or open(copy, "rb").read() != b"hello\n":
        faults.append("kyfetch's a-copy.txt is not the served a.txt")
    for installed in ("bin/kyfetch", "lib/libkyhttp.a", "lib/pkgconfig/kyhttp.pc",
                      "include/kyhttp/http/KyDownloader.h", "share/man/man1/kyfetch.1"):
        if not os.path.exists(os.path.join(home, "kyhttp", installed)):
            faults.append("the install holds no " + installed)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
