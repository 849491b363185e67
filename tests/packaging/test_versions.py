"""The version stands in CMakeLists.txt alone: the users' changelog, the
Debian changelog, the manual page the build writes and the fleet's Ansible
collection all name it."""

import os
import re
import unittest

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
BUILD = os.environ["LISTADAPTERS_BUILD"]
VERSION = os.environ["LISTADAPTERS_VERSION"]


def read(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return f.read()


class OneVersion(unittest.TestCase):
    def test_the_changelogs_name_it_first(self):
        users = re.search(r"^## (\S+)$", read(SOURCE, "CHANGELOG.md"), re.M)
        debian = re.match(r"listadapters \((\S+)\) ", read(SOURCE, "debian", "changelog"))
        self.assertEqual((users and users.group(1), debian and debian.group(1)), (VERSION, VERSION))

    def test_the_fleet_collection_names_it(self):
        collection = (SOURCE, "contrib", "fleet", "collections", "ansible_collections", "listadapters", "fleet")
        galaxy = re.search(r"^version: (\S+)$", read(*collection, "galaxy.yml"), re.M)
        changes = re.search(r"^## (\S+)$", read(*collection, "CHANGELOG.md"), re.M)
        self.assertEqual((galaxy and galaxy.group(1), changes and changes.group(1)), (VERSION, VERSION))

    def test_the_manual_page_names_it(self):
        first = read(BUILD, "listadapters.1").splitlines()[0]
        self.assertRegex(first, rf'^\.TH LISTADAPTERS 1 "[^"]+" "listadapters {re.escape(VERSION)}" ')
        self.assertEqual(read(BUILD, "listadapters.1").splitlines()[1:],
                         read(SOURCE, "man", "listadapters.1").splitlines()[1:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
