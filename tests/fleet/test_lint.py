"""ansible-lint's production profile on every YAML file of contrib/ (the
fleet's playbooks and its collection), each named, and the collection's
modules: nothing found. The checks ansible-test's sanity test wraps, run
directly with Debian's packages (ansible-test itself would download pip):
validate-modules, pylint with the collection profile, pep8 and yamllint,
with ansible-test's own configurations; nothing found but what the
collection's tests/sanity/ignore-2.14.txt names, each with its reason, and
nothing named there that is not found."""

import os
import re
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


class NamesResolved(unittest.TestCase):
    def test_a_misspelt_module_of_the_collection_fails_the_lint(self):
        """ansible-lint finds the collection's own names (the production
        run above is told where the collection lies): a copy of the report
        playbook naming a module the collection lacks fails it."""
        if shutil.which("ansible-lint") is None:
            if os.environ.get("CI"):
                self.fail("ansible-lint is missing in CI (scripts/packages/test-without-recommends)")
            self.skipTest("ansible-lint is missing (package ansible-lint)")
        work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"listadapters-names-{os.getpid()}")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        shutil.copytree(os.path.join(CONTRIB, "fleet", "collections"), os.path.join(work, "collections"))
        playbook = os.path.join(work, "collections", "ansible_collections", "listadapters", "fleet", "playbooks",
                                "reports.yml")
        with open(playbook) as f:
            text = f.read()
        self.assertIn("listadapters.fleet.adapter_facts:", text)
        with open(playbook, "w") as f:
            f.write(text.replace("listadapters.fleet.adapter_facts:", "listadapters.fleet.adapter_factz:"))
        config = os.path.join(work, "ansible.cfg")
        with open(config, "w") as f:
            f.write(f"[defaults]\ncollections_path = {os.path.join(work, 'collections')}\n")
        environment = dict(os.environ, ANSIBLE_CONFIG=config, ANSIBLE_HOME=os.path.join(work, "home"), NO_COLOR="1")
        finished = subprocess.run(["ansible-lint", "--nocolor", "--offline", "--profile", "production",
                                   *lint_configuration(work), playbook], capture_output=True, text=True,
                                  cwd=work, env=environment, timeout=600)
        self.assertNotEqual(finished.returncode, 0, finished.stdout + finished.stderr)
        self.assertIn("syntax-check", finished.stdout + finished.stderr)


# Debian's Python, whose packages hold ansible-core's ansible_test and the checkers.
PYTHON = "/usr/bin/python3"
COLLECTIONS = os.path.join(CONTRIB, "fleet", "collections")
COLLECTION = os.path.join(COLLECTIONS, "ansible_collections", "listadapters", "fleet")


def sanity_folder():
    found = subprocess.run([PYTHON, "-c", "import ansible_test, os; print(os.path.dirname(ansible_test.__file__))"],
                           capture_output=True, text=True)
    return os.path.join(found.stdout.strip(), "_util", "controller", "sanity") if found.returncode == 0 else None


def ignored():
    """The ignore file's entries, (path, test:code), each with its reason."""
    entries = {}
    with open(os.path.join(COLLECTION, "tests", "sanity", "ignore-2.14.txt")) as f:
        for line in f:
            path, check, reason = re.fullmatch(r"(\S+) (\S+)(?: # (.+))?\n?", line).groups()
            entries[(path, check)] = reason
    return entries


class CommunityChecks(unittest.TestCase):
    def setUp(self):
        self.sanity = sanity_folder()
        missing = [what for what, there in (("ansible_test", self.sanity),
                                            ("voluptuous", self.importable("voluptuous")),
                                            ("pylint", self.importable("pylint")),
                                            ("pycodestyle", self.importable("pycodestyle")),
                                            ("yamllint", shutil.which("yamllint"))) if not there]
        if missing:
            reason = f"missing: {' '.join(missing)} (scripts/packages/test)"
            if os.environ.get("CI"):
                self.fail(reason)
            self.skipTest(reason)
        self.environment = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, PYTHONPATH=COLLECTIONS)

    @staticmethod
    def importable(name):
        return subprocess.run([PYTHON, "-c", f"import {name}"], capture_output=True).returncode == 0

    def run_checker(self, *command):
        return subprocess.run(command, capture_output=True, text=True, cwd=COLLECTION, env=self.environment,
                              timeout=600)

    def test_every_ignored_finding_has_its_reason(self):
        self.assertEqual([entry for entry, reason in ignored().items() if not reason], [])

    def test_validate_modules_finds_only_what_is_ignored(self):
        validator = os.path.join(self.sanity, "validate-modules")
        # Debian 13's ansible-core has validate-modules read the docs with
        # antsibull-docs-parser, which Debian does not package: there it
        # cannot run with Debian's packages alone.
        with open(os.path.join(validator, "validate_modules", "main.py")) as f:
            needs_parser = "antsibull_docs_parser" in f.read()
        if needs_parser and not self.importable("antsibull_docs_parser"):
            self.skipTest("this ansible-core's validate-modules needs antsibull-docs-parser, which Debian lacks")
        with open(os.path.join(COLLECTION, "galaxy.yml")) as f:
            version = re.search(r"^version: (\S+)$", f.read(), re.M).group(1)
        # "--arg": argparse's unique prefix of the validator's option that also
        # checks each module's argument table against its documentation.
        finished = self.run_checker(PYTHON, os.path.join(validator, "validate.py"), "--arg",
                                    "--collection", "ansible_collections/listadapters/fleet",
                                    "--collection-version", version, "plugins/modules")
        found = {(path, f"validate-modules:{code}")
                 for path, code in re.findall(r"^(\S+?):\d+:\d+: E(\S+) ", finished.stdout, re.M)}
        self.assertTrue(finished.stdout or finished.returncode == 0, finished.stderr)
        expected = {entry for entry in ignored() if entry[1].startswith("validate-modules:")}
        self.assertEqual(found, expected, finished.stdout + finished.stderr)

    def test_pylint_pep8_and_yamllint_find_nothing(self):
        pylint = self.run_checker(PYTHON, "-m", "pylint", "--rcfile",
                                  os.path.join(self.sanity, "pylint", "config", "collection.cfg"), "plugins")
        self.assertEqual(pylint.returncode, 0, pylint.stdout + pylint.stderr)
        with open(os.path.join(self.sanity, "pep8", "current-ignore.txt")) as f:
            skipped = ",".join(line.strip() for line in f if line.strip())
        pep8 = self.run_checker(PYTHON, "-m", "pycodestyle", "--max-line-length", "160", "--ignore", skipped, "plugins")
        self.assertEqual(pep8.returncode, 0, pep8.stdout + pep8.stderr)
        files = [os.path.relpath(os.path.join(folder, name), COLLECTION)
                 for folder, _, names in os.walk(COLLECTION) for name in names if name.endswith((".yml", ".yaml"))]
        yamllint = self.run_checker("yamllint", "-f", "parsable", "-c",
                                    os.path.join(self.sanity, "yamllint", "config", "default.yml"), *files)
        self.assertEqual(yamllint.returncode, 0, yamllint.stdout + yamllint.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
