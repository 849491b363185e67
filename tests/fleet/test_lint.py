"""ansible-lint's production profile on every YAML file of contrib/ (the
fleet's playbooks and its collection), each named, and the collection's
modules: nothing found."""

import os
import shutil
import subprocess
import unittest

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
CONTRIB = os.path.join(SOURCE, "contrib")


def yaml_files():
    found = []
    for folder, _, names in os.walk(CONTRIB):
        found += [os.path.join(folder, name) for name in names if name.endswith((".yml", ".yaml"))]
    return sorted(found)


def lint_configuration(work):
    """The collection runs on Debian 12's ansible-core 2.14 (its
    requires_ansible says so), which a newer ansible-lint than Debian 12's
    counts as out of support; its own option supported_ansible_also says
    that 2.14 is supported here. ansible-lint 6.13 (Debian 12's) knows no
    such option, and refuses a configuration that names it."""
    path = os.path.join(work, "ansible-lint.yml")
    with open(path, "w") as f:
        f.write('---\nsupported_ansible_also:\n  - "2.14"\n')
    known = subprocess.run(["ansible-lint", "--nocolor", "--offline", "-c", path, "--version"], capture_output=True,
                           text=True, timeout=120)
    refused = "supported_ansible_also" in known.stdout + known.stderr
    return [] if refused else ["-c", path]


class Lint(unittest.TestCase):
    def test_the_production_profile_finds_nothing(self):
        if shutil.which("ansible-lint") is None:
            if os.environ.get("CI"):
                self.fail("ansible-lint is missing in CI (scripts/packages/test-without-recommends)")
            self.skipTest("ansible-lint is missing (package ansible-lint)")
        files = yaml_files()
        collection = os.path.join(CONTRIB, "fleet", "collections", "ansible_collections", "listadapters", "fleet")
        self.assertIn(os.path.join(collection, "galaxy.yml"), files)
        work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"listadapters-lint-{os.getpid()}")
        os.makedirs(work, exist_ok=True)
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        # The collection from the checkout, as the playbooks beside it find it.
        config = os.path.join(work, "ansible.cfg")
        with open(config, "w") as f:
            f.write(f"[defaults]\ncollections_path = {os.path.join(CONTRIB, 'fleet', 'collections')}\n")
        environment = dict(os.environ, ANSIBLE_CONFIG=config, ANSIBLE_HOME=os.path.join(work, "home"), NO_COLOR="1")
        finished = subprocess.run(["ansible-lint", "--nocolor", "--offline", "--profile", "production",
                                   *lint_configuration(work), *files, os.path.join(collection, "plugins")],
                                  capture_output=True, text=True, cwd=CONTRIB, env=environment, timeout=600)
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
        # Debian 12's ansible-lint and Debian 13's say it in other words.
        self.assertRegex(finished.stderr + finished.stdout, r"Passed( with production profile)?: 0 failure\(s\), "
                                                            r"0 warning\(s\)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
