"""Every architecture of scripts/architectures is built and told of where
the others are: its preset with its toolchain file, its cross compiler in
the test packages, its file in the README's table, and a release that
carries it; and no preset builds one the list lacks."""

import json
import os
import re
import subprocess
import unittest

SOURCE = os.environ["LISTADAPTERS_SOURCE"]


def table():
    """scripts/architectures as bash reads it: each architecture's preset,
    cross compiler, emulator and oldest release."""
    script = ('source scripts/architectures; for arch in "${architectures[@]}"; do '
              'echo "$arch ${preset_of[$arch]} ${compiler_of[$arch]:--} ${emulator_of[$arch]:--} '
              '${oldest_release_of[$arch]:--}"; done')
    lines = subprocess.run(["bash", "-c", script], cwd=SOURCE, capture_output=True, text=True,
                           check=True).stdout.splitlines()
    return {fields[0]: fields[1:] for fields in (line.split() for line in lines)}


def read(name):
    with open(os.path.join(SOURCE, name)) as f:
        return f.read()


class Architectures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = table()
        cls.presets = {preset["name"]: preset for preset in json.loads(read("CMakePresets.json"))["configurePresets"]}

    def test_each_has_its_preset_toolchain_compiler_and_release(self):
        packages = read("scripts/packages/test").split()
        readme = read("README.md")
        for arch, (preset, compiler, emulator, release) in self.table.items():
            with self.subTest(arch=arch):
                self.assertIn(preset, self.presets)
                self.assertIn(f"`listadapters_VERSION_{arch}.deb`", readme)
                self.assertIn(release, ("bookworm", "trixie"))
                if preset == "linux":
                    continue
                toolchain = read(os.path.join("cmake", f"{preset}.cmake"))
                self.assertIn(compiler, packages)
                # The toolchain compiles with that package's compiler.
                triplet = compiler.removeprefix("g++-")
                self.assertTrue(f"set(LISTADAPTERS_TRIPLET {triplet})" in toolchain or f"{triplet}-g++" in toolchain,
                                f"cmake/{preset}.cmake does not compile with {compiler}")
                if emulator != "-":
                    self.assertRegex(toolchain, rf"set\(LISTADAPTERS_QEMU {re.escape(emulator)}-static\b")

    def test_no_preset_builds_an_architecture_left_out(self):
        built = {name for name, preset in self.presets.items()
                 if re.fullmatch(r"linux-[a-z0-9]+", name) and "toolchainFile" in preset}
        self.assertEqual(built, {preset for preset, *_ in self.table.values()} - {"linux"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
