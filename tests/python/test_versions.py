"""The host's per-version decisions as docs/versions.md lists them and tests/python/support.py
holds them: one row per supported version, and what a traceback entry of the module looks like
on the running one."""

import os
import re
import sys

from tests.python import support

VERSIONS = ["3.%d" % minor for minor in range(7, 14)] + ["3.13t"]


class VersionTableTest(support.CompiledTestCase):

    def test_the_docs_have_one_row_per_supported_version(self):
        with open(os.path.join(support.PROJECT_ROOT, "docs", "versions.md"), encoding="utf-8") as handle:
            rows = re.findall(r"^\| (3\.\d+t?) \|", handle.read(), re.M)
        self.assertEqual(rows, VERSIONS)
        self.assertIn("%d.%d%s" % (sys.version_info[:2] + ("t" if support.HOST.free_threaded else "",)), rows)

    def test_an_entry_of_the_module_as_the_table_says(self):
        R = self.module.RouteInfo
        exc = support.raised(lambda: R.get_gke_export_routes(1), AttributeError)
        tb = exc.__traceback__
        while tb.tb_next is not None:
            tb = tb.tb_next
        self.assertEqual(tb.tb_frame.f_code.co_name, support.FULL_NAME_PREFIX + "get_gke_export_routes")
        self.assertEqual((tb.tb_lineno, tb.tb_frame.f_lineno), (7, 7))
        self.assertEqual(tb.tb_lasti, support.HOST.tb_lasti)
        if support.HOST.frame_is_the_hosts:
            self.assertIsNone(tb.tb_frame.f_back)
        else:
            self.assertIsNotNone(tb.tb_frame.f_back)
        code = R.get_gke_export_routes.__code__
        self.assertEqual(getattr(code, "co_qualname", None),
                         "RouteInfo.get_gke_export_routes" if support.HOST.code_qualname else None)
