#!/usr/bin/env python3
"""Installs the build into a scratch prefix and packs it with cpack -G DEB; checks the files,
validates the launcher, the metainfo, the manual pages (each option a program's --help lists
is in its page) and the systemd units, runs lintian on the package (no error, no warning),
checks its dependencies, and runs the programs from the unpacked package."""
import argparse
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None

PROGRAMS = ["granolux", "granolux-monitor", "granolux-logtable", "granolux-scale-sim",
            "granolux-settings"]
SYSTEM_UNIT = "lib/systemd/system/granolux-monitor.service"
USER_UNIT = "lib/systemd/user/granolux-monitor.service"
SYSUSERS = "lib/sysusers.d/granolux.conf"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def expected_files(prefix):
    files = {f"{prefix}/bin/{p}" for p in PROGRAMS}
    files.add(f"{prefix}/share/applications/granolux.desktop")
    files.add(f"{prefix}/share/metainfo/org.granolux.Granolux.metainfo.xml")
    files.add(f"{prefix}/share/icons/hicolor/scalable/apps/granolux.svg")
    for size in ICON_SIZES:
        files.add(f"{prefix}/share/icons/hicolor/{size}x{size}/apps/granolux.png")
    for p in PROGRAMS:
        files.add(f"{prefix}/share/man/man1/{p}.1.gz")
    for doc in ("copyright", "changelog.gz", "NEWS.gz", "README.md.gz"):
        files.add(f"{prefix}/share/doc/granolux/{doc}")
    files.add(f"{prefix}/share/bash-completion/completions/granolux-logtable")
    for f in (SYSTEM_UNIT, USER_UNIT, SYSUSERS):
        files.add(f"{prefix}/{f}")
    return files


# Lintian's tags of the "info" level that stay, each for its reason; any other tag fails.
LINTIAN_INFO_KEPT = {
    # The compiler writes short strings such as " more" as immediate operands; lintian reads
    # the bytes " mor" as a misspelt word.
    "spelling-error-in-binary",
    # granolux-monitor is a Type=notify service with a watchdog under systemd; Debian asks for
    # no init script beside a unit (the tag is for information), and one could give neither.
    "package-supports-alternative-init-but-no-init.d-script",
}


def help_options(text):
    """The options and commands a --help text lists: every --long and -s word."""
    return set(re.findall(r"(?<![\w-])(--?[a-zA-Z][a-zA-Z0-9-]*)", text))


def man_text(path):
    with gzip.open(path, "rt") as f:
        return f.read().replace("\\-", "-").replace("\\fB", "").replace("\\fR", "") \
            .replace("\\fI", "").replace("\\fP", "")


def unit_settings(path):
    """The unit file's settings as (section, key) -> list of values."""
    settings = {}
    section = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            settings.setdefault((section, key), []).append(value)
    return settings


def verify_unit(path, user):
    """systemd-analyze verify on the unit file as installed: (exit status, what it said).
    It loads the unit as systemd would on this machine (the targets it names, the program
    it starts, which must exist and be executable), so nothing is skipped: a warning is a
    failure as much as an error."""
    env = dict(os.environ)
    cmd = ["systemd-analyze", "verify", "--man=no"]
    with tempfile.TemporaryDirectory() as runtime:
        if user:
            # A user manager needs a runtime folder; CI has no login session to give one.
            os.chmod(runtime, 0o700)
            env["XDG_RUNTIME_DIR"] = runtime
            cmd.append("--user")
        r = run(cmd + [path], env=env)
    return r.returncode, r.stdout + r.stderr


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=240, **kw)


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add("/" + os.path.relpath(os.path.join(folder, name), root))
    return found


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        r = run(["cmake", "--install", ARGS.build, "--prefix", cls.prefix])
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_in_their_places(self):
        found = {f for f in files_below(self.prefix)}
        self.assertEqual(found, expected_files(""))

    def test_systemd_units_verify(self):
        for unit, user in ((SYSTEM_UNIT, False), (USER_UNIT, True)):
            path = f"{self.prefix}/{unit}"
            self.assertEqual(verify_unit(path, user), (0, ""), unit)
            settings = unit_settings(path)
            # The program as installed under this prefix, in the data folder.
            self.assertEqual(settings[("Service", "ExecStart")],
                             [f"{self.prefix}/bin/granolux-monitor --data-folder"], unit)
            self.assertEqual(settings[("Service", "Type")], ["notify"], unit)
            self.assertEqual(settings[("Service", "Restart")], ["on-failure"], unit)
            self.assertIn(("Service", "WatchdogSec"), settings, unit)
        system = unit_settings(f"{self.prefix}/{SYSTEM_UNIT}")
        for key, value in (("User", "granolux"), ("SupplementaryGroups", "dialout"),
                           ("StateDirectory", "granolux"), ("NoNewPrivileges", "yes"),
                           ("ProtectSystem", "strict"), ("ProtectHome", "yes"),
                           ("PrivateTmp", "yes"), ("DevicePolicy", "closed")):
            self.assertEqual(system[("Service", key)], [value], key)
        self.assertIn("char-ttyUSB rw", system[("Service", "DeviceAllow")])
        self.assertEqual(system[("Install", "WantedBy")], ["multi-user.target"])
        self.assertEqual(unit_settings(f"{self.prefix}/{USER_UNIT}")[("Install", "WantedBy")],
                         ["default.target"])
        # The unit's user as systemd-sysusers makes it, checked by its own parser.
        r = run(["systemd-sysusers", "--dry-run", "--root", self.prefix,
                 f"{self.prefix}/{SYSUSERS}"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout + r.stderr, r"Creating (user|group) '?granolux'?")

    def test_a_broken_unit_fails_the_verification(self):
        # The check above must be able to fail: an unknown key, a program that is not there.
        with tempfile.TemporaryDirectory() as tmp:
            for body in ("[Service]\nType=notify\nExecStart=/bin/true\nWatchdogSecs=30s\n",
                         "[Service]\nType=notify\nExecStart=%s/missing\n" % tmp):
                path = os.path.join(tmp, "broken.service")
                with open(path, "w") as f:
                    f.write(body)
                self.assertNotEqual(verify_unit(path, False)[1], "", body)

    def test_launcher_valid_and_starts_in_the_data_folder(self):
        desktop = f"{self.prefix}/share/applications/granolux.desktop"
        r = run(["desktop-file-validate", desktop])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout + r.stderr, "")
        with open(desktop) as f:
            text = f.read()
        self.assertIn("\nExec=granolux --data-folder\n", text)
        self.assertIn("\nIcon=granolux\n", text)

    def test_metainfo_valid(self):
        path = f"{self.prefix}/share/metainfo/org.granolux.Granolux.metainfo.xml"
        r = run(["appstreamcli", "validate", "--no-net", path])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(path) as f:
            text = f.read()
        self.assertIn("<launchable type=\"desktop-id\">granolux.desktop</launchable>", text)
        self.assertIn(f"<release version=\"{ARGS.version}\"", text)
        self.assertIn("<project_license>MIT</project_license>", text)
        self.assertRegex(text, r"<url type=\"homepage\">https://[^<]+</url>")
        self.assertRegex(text, r"(?s)<release [^>]*>\s*<description>")
        # The screenshots it references are the demo's, kept for the homepage in the sources.
        images = re.findall(r"<image>https://granolux\.org/screenshots/([\w.-]+)</image>", text)
        self.assertGreaterEqual(len(images), 3)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        for image in images:
            self.assertGreaterEqual(
                png_size(os.path.join(source, "data", "screenshots", image))[0], 600, image)

    def test_icons_have_their_sizes(self):
        for size in ICON_SIZES:
            path = f"{self.prefix}/share/icons/hicolor/{size}x{size}/apps/granolux.png"
            self.assertEqual(png_size(path), (size, size), path)

    def test_manual_pages_render_without_warnings(self):
        for p in PROGRAMS:
            page = f"{self.prefix}/share/man/man1/{p}.1.gz"
            unzipped = run(["gzip", "-dc", page])
            self.assertEqual(unzipped.returncode, 0)
            r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=unzipped.stdout,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               timeout=60)
            self.assertEqual((r.returncode, r.stderr), (0, ""), p)
            self.assertIn(f".TH {p.upper().replace('-', chr(92) + '-')} 1", unzipped.stdout)
            self.assertIn(f"Granolux {ARGS.version}", unzipped.stdout)
            self.assertIn("EXIT STATUS", unzipped.stdout)
        granolux = run(["gzip", "-dc", f"{self.prefix}/share/man/man1/granolux.1.gz"]).stdout
        self.assertIn("XDG_DATA_HOME/granolux", granolux)

    def test_manual_pages_have_every_option_of_the_help(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for p in PROGRAMS:
            r = run([f"{self.prefix}/bin/{p}", "--help"], env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            listed = help_options(r.stdout)
            self.assertIn("--help", listed, p)
            page = man_text(f"{self.prefix}/share/man/man1/{p}.1.gz")
            missing = sorted(o for o in listed if not re.search(
                rf"(?<![\w-]){re.escape(o)}(?![\w-])", page))
            self.assertEqual(missing, [], f"{p}(1) lacks what {p} --help lists")
            # The commands too, for a program that has them.
            for command in re.findall(r"(?m)^  ([a-z]+)  ", r.stdout):
                self.assertRegex(page, rf"(?m)^\.B {command}$", f"{p}(1) lacks {command}")

    def test_copyright_is_machine_readable(self):
        with open(f"{self.prefix}/share/doc/granolux/copyright") as f:
            text = f.read()
        self.assertTrue(text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nLicense: Expat\n", text)
        # The terms of what the programs link.
        for library in ("shapelib", "Qt 6"):
            self.assertIn(library, text)

    def test_bash_completion_offers_commands_and_options(self):
        script = f"{self.prefix}/share/bash-completion/completions/granolux-logtable"
        # scripts/bootstrap installs bash-completion, whose helpers the script uses.
        self.assertTrue(os.path.exists("/usr/share/bash-completion/bash_completion"))
        def complete(*words):
            line = " ".join(("granolux-logtable",) + words)
            r = run(["bash", "-c",
                     "source /usr/share/bash-completion/bash_completion; source \"$1\"; "
                     "COMP_WORDS=($2); COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}; "
                     "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); "
                     "[[ $2 == *' ' ]] && COMP_WORDS+=('') && COMP_CWORD=$((COMP_CWORD + 1)); "
                     "_granolux_logtable; printf '%s\\n' \"${COMPREPLY[@]}\"",
                     "bash", script, line], cwd=self.prefix)
            self.assertEqual(r.returncode, 0, r.stderr)
            return set(r.stdout.split())
        self.assertEqual(complete(""), {"create", "check", "export", "summary", "forecast",
                                        "--help", "--version"})
        self.assertEqual(complete("summary", "--"), {"--silo", "--from", "--to", "--threshold",
                                                     "--"})
        self.assertEqual(complete("export", "--n"), {"--names", "--numbers"})
        self.assertEqual(complete("export", "--encoding", ""), {"utf-8", "windows-1252"})
        self.assertEqual(complete("summary", "--silo", ""), {str(n) for n in range(1, 9)})


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = os.path.join(cls.tmp.name, "out")
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"),
                 "-B", out])
        assert r.returncode == 0, r.stdout + r.stderr
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        r = run(["dpkg-deb", "-f", self.deb, name])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_name_and_version(self):
        self.assertRegex(os.path.basename(self.deb), rf"^granolux_{re.escape(ARGS.version)}_\w+\.deb$")
        self.assertEqual(self.field("Package"), "granolux")
        self.assertEqual(self.field("Version"), ARGS.version)

    def test_files(self):
        r = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(r.returncode, 0, r.stderr)
        files = set()
        for line in r.stdout.splitlines():
            parts = line.split(None, 5)
            if parts[0].startswith("-"):
                files.add(parts[5].lstrip("."))
        self.assertEqual(files, expected_files("/usr"))

    def test_depends_on_run_time_libraries_and_the_forms_font_only(self):
        names = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for name in names:
            if name != "fonts-liberation":
                self.assertRegex(name, r"^lib[a-z0-9.+-]+$")
            self.assertFalse(name.endswith("-dev"), name)
        for needed in ["libqt6widgets6", "libqt6gui6", "libqt6core6", "libshp2", "libsystemd0",
                       "libmosquitto1", "libc6", "fonts-liberation"]:
            self.assertIn(needed, names)

    def test_lintian_finds_no_error_or_warning(self):
        r = run(["lintian", "--pedantic", "--display-info", "--no-tag-display-limit", self.deb])
        tags = [l for l in r.stdout.splitlines() if re.match(r"^[EWIPX]: ", l)]
        unexpected = [t for t in tags
                      if not (t.startswith(("I: ", "P: ")) and
                              t.split()[2] in LINTIAN_INFO_KEPT)]
        self.assertEqual(unexpected, [], r.stdout + r.stderr)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_programs_are_hardened_and_need_no_run_path(self):
        root = os.path.join(self.tmp.name, "hardened")
        self.assertEqual(run(["dpkg-deb", "-x", self.deb, root]).returncode, 0)
        for p in PROGRAMS:
            path = f"{root}/usr/bin/{p}"
            dynamic = run(["readelf", "--dynamic", "--wide", path]).stdout
            self.assertNotRegex(dynamic, r"\((RUNPATH|RPATH)\)", p)
            self.assertRegex(dynamic, r"\(FLAGS\).*BIND_NOW", p)
            self.assertIn("GNU_RELRO", run(["readelf", "--program-headers", "--wide", path]).stdout)
            symbols = run(["readelf", "--dyn-syms", "--wide", path]).stdout
            self.assertIn("__stack_chk_fail", symbols, p)
            self.assertRegex(symbols, r"__\w+_chk@", p)

    def test_units_start_the_packaged_program(self):
        root = os.path.join(self.tmp.name, "units")
        self.assertEqual(run(["dpkg-deb", "-x", self.deb, root]).returncode, 0)
        for unit in (SYSTEM_UNIT, USER_UNIT):
            self.assertEqual(unit_settings(f"{root}/usr/{unit}")[("Service", "ExecStart")],
                             ["/usr/bin/granolux-monitor --data-folder"], unit)

    def test_apt_can_install_it(self):
        # A dry run: apt resolves every dependency against Debian's packages, as
        # "apt install ./granolux_*.deb" does, without changing the machine.
        r = run(["apt-get", "install", "--simulate", "--no-install-recommends", self.deb])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, rf"(?m)^Inst granolux \({re.escape(ARGS.version)} ")
        self.assertNotIn("Remv ", r.stdout)

    def test_packaged_programs_run(self):
        root = os.path.join(self.tmp.name, "root")
        r = run(["dpkg-deb", "-x", self.deb, root])
        self.assertEqual(r.returncode, 0, r.stderr)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for p in PROGRAMS:
            r = run([f"{root}/usr/bin/{p}", "--version"], env=env)
            self.assertEqual((r.returncode, r.stdout), (0, f"{p} {ARGS.version}\n"), r.stderr)
        r = run([f"{root}/usr/bin/granolux"], env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("granolux: needs a graphical display", r.stderr)
        log = os.path.join(self.tmp.name, "LOG.DBF")
        logtable = f"{root}/usr/bin/granolux-logtable"
        self.assertEqual(run([logtable, "create", log]).returncode, 0)
        r = run([logtable, "check", log])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 records", r.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
