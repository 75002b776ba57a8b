"""Runs the README's snippet that joins a meaning with commas back
together, on the sample word list as vocout converts it.

usage: readme_snippet.py README.md MKSAMPLE VOCOUT
"""
import os
import re
import subprocess
import sys
import tempfile

WANT = """\
L01\t猫\tねこ\tcat
L01\t水\tみず\twater
L02\t表\tひょう\ttable, list
L02\tソフト\tそふと\tsoftware
L03\t日本語\tにほんご\tJapanese (language)
L03\t漢字\tかんじ\tChinese characters
"""


def main():
    readme, mksample, vocout = sys.argv[1:4]
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- meaning-snippet -->\n```python\n(.*?)```", text, re.S)
    if not m:
        sys.exit("README.md: no snippet after <!-- meaning-snippet -->")
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([mksample, "glossa.dat"], cwd=d, check=True)
        subprocess.run([vocout], cwd=d, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        env = dict(os.environ, PYTHONIOENCODING="utf-8")
        got = subprocess.run([sys.executable, "-c", m.group(1)], cwd=d, env=env,
                             capture_output=True, check=True).stdout.decode("utf-8")
    if got != WANT:
        sys.exit("the snippet printed:\n" + got + "\nexpected:\n" + WANT)
    print("README snippet: the meanings come back whole")


main()
