"""The status line in a real terminal (tmux) while kestrel reads the CP290's events back: row
6 shows "Uploading events from the CP290" for as long as the upload takes, for /A, a timed
/S and a CANCEL with /A, at the real pace of the line."""
import os
import shutil
import unittest

import harness

UPLOADING = "    Uploading events from the CP290"


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class StatusLineDuringTheUpload(harness.ConfigScreenInTerminal):
    def setUp(self):
        super().setUp()
        harness.write_settings(self.home)
        with open(os.path.join(self.home, "ADD.PGM"), "w") as f:
            f.write("Fan: fan #B2\n  ON @ 6:00 AM DAILY\n")
        with open(os.path.join(self.home, "CANCEL.PGM"), "w") as f:
            f.write("Fan: fan #B2\n  CANCEL ON @ 6:00 AM DAILY\n")

    def run_in_terminal(self, sim, *args):
        """Starts kestrel in tmux against `sim` at the real pace (an upload of an empty
        CP290 takes over 2 s on the line)."""
        env = {"KESTREL_HOME": self.home, "KESTREL_COM1": sim.device, "KESTREL_DELAY_SCALE": "1",
               "LANG": "C.UTF-8", "TZ": harness.DEFAULT_ZONE}
        exports = " ".join("%s='%s'" % item for item in env.items())
        quoted = " ".join("'%s'" % a for a in args)
        script = "env {e} '{k}' {a}; echo $? > '{t}/rc.tmp'; mv '{t}/rc.tmp' '{t}/rc'; " \
                 "sleep 600".format(e=exports, k=harness.binary("kestrel"), a=quoted, t=self.tmp)
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "cfg", "sh", "-c", script)
        self.server_started = True

    def test_the_upload_shows_on_the_status_line_while_it_runs(self):
        for args in (["/A", "ADD.PGM"], ["/S", "B2", "ON", "@", "6:00", "AM"],
                     ["/A", "CANCEL.PGM"]):
            with self.subTest(args=args):
                sim = harness.Simulator(scale="1")
                self.addCleanup(sim.stop)
                self.run_in_terminal(sim, *args)
                self.wait_for_screen(lambda rows: rows[5].rstrip() == UPLOADING, timeout=30)
                self.assertEqual(self.wait_for_exit(), 0, "\n".join(self.rows()))
                self.assertIn("upload", sim.frames())
                self.tmux("kill-server", check=False)
                self.server_started = False
                os.remove(os.path.join(self.tmp, "rc"))
                sim.stop()


if __name__ == "__main__":
    unittest.main()
