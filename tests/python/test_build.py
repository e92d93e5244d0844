"""The built module file: what it needs from the dynamic linker and what it exports, and that the
package tree holds this build folder's module. (Its name, suffix and place are what the import
system needs to find it at all.)"""

import filecmp
import os
import unittest

from tests.python import elf_support, support


class BuiltModuleTest(elf_support.ModuleFileChecks, support.CompiledTestCase):
    c_library = elf_support.GLIBC_NEEDED | elf_support.MUSL_NEEDED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.path = cls.module.__file__

    def test_imported_module_is_this_build_folders(self):
        # Build folders that share a package tree each place their own module there at every
        # build and before their tests: the one imported is the one this folder linked.
        built = os.path.join(support.build_dir(), "module", "RouteInfo" + support.EXT_SUFFIX)
        self.assertTrue(os.path.isfile(built), "no module linked at %s" % built)
        self.assertTrue(filecmp.cmp(built, self.path, shallow=False),
                        "%s is not the module of %s" % (self.path, support.build_dir()))


if __name__ == "__main__":
    unittest.main()
