"""The program names some of the engine's libraries first in its list, so
that the loader finds their symbols sooner. That must change nothing else:
with every symbol bound at load, each reference binds to the same library as
in the same program linked in the engine's own order."""

import os
import re
import subprocess
import unittest

ORDERED = os.environ["KORIV_ORDERED"]
NATURAL = os.environ["KORIV_NATURAL"]
LOAD_FIRST = os.environ["KORIV_LOAD_FIRST"].split(",")


def needed(program):
    out = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def bindings(program):
    """Every binding the loader makes, as "referrer -> definer: symbol", with
    the program's own path written the same for both programs."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LD_BIND_NOW": "1", "LD_DEBUG": "bindings"}
    # Without a display the program stops right after loading.
    run = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
    found = set()
    for line in run.stderr.splitlines():
        match = re.search(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: (.*)$", line)
        if match:
            referrer, definer, symbol = (program_name(part, program) for part in match.groups())
            found.add(f"{referrer} -> {definer}: {symbol}")
    return found


def program_name(text, program):
    return "<program>" if text == program else text


class LinkOrder(unittest.TestCase):
    def test_the_named_libraries_lead_the_list(self):
        self.assertEqual(needed(ORDERED)[:len(LOAD_FIRST)], LOAD_FIRST)
        self.assertEqual(sorted(needed(ORDERED)), sorted(set(needed(NATURAL)) | set(LOAD_FIRST)))

    def test_every_symbol_binds_where_it_did(self):
        ordered, natural = bindings(ORDERED), bindings(NATURAL)
        self.assertGreater(len(natural), 10000, "the loader reported too few bindings to compare")
        self.assertEqual(sorted(ordered - natural), [])
        self.assertEqual(sorted(natural - ordered), [])


if __name__ == "__main__":
    unittest.main()
