#!/usr/bin/env python3
"""The language resource generator on copies of the string table and of the
templates' text tables: the tables it refuses (each with the message that
names the fault), that the build's list of outputs is what it writes, and the
languages' templates it writes from the text tables.

    check_resources.py --generator tools/gen-resources --source ui/resources
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ARGS = None
LANGUAGES = ["ENG", "GER", "SPA", "FRA", "ITA", "JPN", "DUT", "POR"]


class GeneratorCase(unittest.TestCase):
    """The generator on a copy of the string table in a folder of its own."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kesto-res-")
        self.source = os.path.join(self.work, "source")
        os.makedirs(self.source)
        shutil.copy(os.path.join(ARGS.source, "strings.ini"), self.source)
        self.out = os.path.join(self.work, "out")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_generator(self, *extra):
        return subprocess.run([sys.executable, ARGS.generator, "--source", self.source, "--out", self.out, *extra],
                              capture_output=True, text=True)


class Generator(GeneratorCase):
    def table(self):
        with open(os.path.join(self.source, "strings.ini"), encoding="utf-8") as f:
            return f.read()

    def write(self, text):
        with open(os.path.join(self.source, "strings.ini"), "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_list_of_outputs_is_what_it_writes(self):
        listed = self.run_generator("--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertFalse(os.path.exists(self.out), "--list writes nothing")
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        written = sorted(os.path.join(self.out, n) for n in os.listdir(self.out))
        self.assertEqual(sorted(listed.stdout.split()), written)
        self.assertEqual([os.path.basename(p) for p in listed.stdout.split()], [f"QOR_{l}.c" for l in LANGUAGES])
        # An unchanged table leaves the sources as they are (no rebuild).
        stamps = {p: os.stat(p).st_mtime_ns for p in written}
        os.utime(written[0], ns=(1, 1))
        stamps[written[0]] = 1
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual({p: os.stat(p).st_mtime_ns for p in written}, stamps)

    def test_every_source_holds_the_same_ids(self):
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        ids = None
        for lang in LANGUAGES:
            with open(os.path.join(self.out, f"QOR_{lang}.c"), encoding="ascii") as f:
                found = [int(m) for m in re.findall(r"^\s*\{(\d+)u, ", f.read(), re.M)]
            self.assertEqual(found, sorted(set(found)), lang)
            if ids is None:
                ids = found
            self.assertEqual(found, ids, lang)
        self.assertIn(5112, ids)
        self.assertTrue(set(range(5872, 5962)) | set(range(5972, 6062)) <= set(ids))

    def test_tables_it_refuses(self):
        original = self.table()

        def drop_line(row, key):
            return re.sub(rf"(\[{row}\]\n(?:.*\n)*?){re.escape(key)} =.*\n", r"\1", original, count=1)

        def row(rid, body, extra=""):
            slots = "".join(f"{l} =\n" for l in LANGUAGES[1:])
            return f"\n[{rid}]\n{extra}ENG = {body}\n{slots}"

        cases = [
            ("a missing translation slot", drop_line(5881, "POR"), r"\[5881\]: no slot for POR"),
            ("a missing English slot", drop_line(5972, "ENG"), r"\[5972\]: no slot for ENG"),
            ("a missing id", re.sub(r"\n; [^\n]*\n\[5900\]\n(?:[^\n\[]+\n)*", "\n", original, count=1),
             r"no row for 5900"),
            ("a row outside every range", original + row(9999, "Stray"), r"\[9999\]: id 9999 lies in no range"),
            ("a row twice", original + row(5112, "Again"), r"5112"),
            ("a field count a translation misses", original.replace("GER = Ein,Aus", "GER = Ein Aus", 1),
             r"GER text \"Ein Aus\" has 1 fields, not 2"),
            ("a row on the model copy of another",
             original.replace("[ids]\n", "[ids]\ncopies = 5312\n").replace("\n[5112]\n", "\n[5112]\nmodel = 1\n")
             + row(5312, "Taken"), r"\[5312\]: id 5312 is a model copy of another row"),
            ("a model copy onto a row, the other way round",
             original.replace("[ids]\n", "[ids]\nhints = 5672\n") + row(5672, "Hint", "model = 1\n"),
             r"\[5672\]: its model copy 5872 is taken"),
            ("a model text on a plain row", original.replace("[5873]\n", "[5873]\nENG+200 = Model\n", 1),
             r"not model = 1"),
            ("a model step that is none", original.replace("[5873]\n", "[5873]\nmodel = 1\nENG+300 = Model\n", 1),
             r"unknown key \"ENG\+300\""),
            ("an unknown language", original.replace("[5873]\n", "[5873]\nKOR = x\n", 1), r"unknown key \"KOR\""),
            ("a lone backslash", original.replace("ENG = Paper source", "ENG = Paper\\source", 1),
             r"\[5873\] ENG: a backslash"),
            ("a quote inside a text", original.replace("ENG = Paper source", 'ENG = Paper "source"', 1),
             r"double quote"),
            ("overlapping ranges", original.replace("[ids]\n", "[ids]\nmine = 5960-5970\n"),
             r"id 5960 is claimed"),
            ("a range that is none", original.replace("[ids]\n", "[ids]\nmine = 70-60\n"), r"empty"),
            ("a row named otherwise", original + row("05", "x"), r"\[05\]: a row's name is its id"),
            ("no [ids]", original.replace("[ids]\n", "[noids]\n"), r"no \[ids\]"),
        ]
        for name, text, message in cases:
            shutil.rmtree(self.out, ignore_errors=True)
            with self.subTest(name):
                self.assertNotEqual(text, original, name)
                self.write(text)
                for extra in ((), ("--list",)):
                    r = self.run_generator(*extra)
                    self.assertEqual(r.returncode, 1, f"{name}: {r.stderr}")
                    self.assertRegex(r.stderr, message)
                self.assertFalse(os.path.exists(self.out), name)
        # Not UTF-8.
        with open(os.path.join(self.source, "strings.ini"), "wb") as f:
            f.write(original.replace("ENG = Paper source", "ENG = Papier\xe9", 1).encode("latin-1", "replace"))
        r = self.run_generator()
        self.assertEqual(r.returncode, 1)
        self.assertIn("not UTF-8", r.stderr)

    def test_escapes_quotes_and_empty_slots(self):
        text = self.table().replace(
            "[ids]\n", "[ids]\nextra = 6300-6302\n") + (
            "\n[6300]\nENG = \"  two blanks \\\"quoted\\\" \\\\ \\r\\n end \"\nGER = \"\"\nSPA =\nFRA =\nITA =\nJPN = ??=\n"
            "DUT =\nPOR =\n"
            "\n[6301]\nmodel = 1\nfields = 2\nENG = a,b\nENG+600 = c,,d\nGER = x,y\nGER+200 = p,q\nSPA =\nFRA =\n"
            "ITA =\nJPN =\nDUT =\nPOR =\n"
            "\n[6302]\nENG =\nGER =\nSPA =\nFRA =\nITA =\nJPN =\nDUT =\nPOR =\n")
        self.write(text)
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)

        def entries(lang):
            with open(os.path.join(self.out, f"QOR_{lang}.c"), encoding="ascii") as f:
                return dict((int(i), t) for i, t in re.findall(r'^\s*\{(\d+)u, "((?:[^"\\]|\\.)*)"\},$', f.read(), re.M))

        eng, ger, jpn = entries("ENG"), entries("GER"), entries("JPN")
        self.assertEqual(eng[6300], r'  two blanks \"quoted\" \\ \015\012 end ')
        self.assertEqual(ger[6300], "")  # written empty
        self.assertEqual(jpn[6300], r"\?\?=")  # no trigraph
        self.assertEqual(eng[6302], "")
        self.assertEqual((eng[6301], eng[6501], eng[6701], eng[6901]), ("a,b", "a,b", "a,b", "c,,d"))
        self.assertEqual((ger[6301], ger[6501], ger[6701], ger[6901]), ("x,y", "p,q", "x,y", "x,y"))
        # An empty slot takes the English text, of the copies too.
        self.assertEqual((jpn[6301], jpn[6901]), ("a,b", "c,,d"))

    def test_the_programs_own_icons(self):
        icons = os.path.join(self.source, "icons")
        os.makedirs(icons)
        # No icon: the program would register one it does not have.
        r = self.run_generator("--program")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no icon", r.stderr)
        shutil.copy(os.path.join(ARGS.source, "icons", "1.ico"), icons)
        listed = self.run_generator("--program", "--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([os.path.basename(p) for p in listed.stdout.split()], ["qor_ui_program.c"])
        r = self.run_generator("--program")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.out, "qor_ui_program.c"), encoding="ascii") as f:
            text = f.read()
        with open(os.path.join(icons, "1.ico"), "rb") as f:
            size = len(f.read())
        self.assertIn(f"{{14u, 1u, {size}u, kResource0}}", text)
        self.assertNotIn("KESTO_DEFINE_STRING_TABLE", text)
        # The libraries do not carry it.
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.out, "QOR_ENG.c"), encoding="ascii") as f:
            self.assertNotIn("{14u,", f.read())
        # What is no whole icon file is refused.
        with open(os.path.join(icons, "1.ico"), "rb") as f:
            good = f.read()
        damaged = {
            "not an icon": b"BM" + good[2:],
            "no image": good[:4] + b"\0\0" + good[6:],
            "cut short": good[:-1],
            "directory only": good[:6 + 16 * 3],
        }
        for what, data in damaged.items():
            with self.subTest(what):
                with open(os.path.join(icons, "1.ico"), "wb") as f:
                    f.write(data)
                r = self.run_generator("--program")
                self.assertEqual(r.returncode, 1)
                self.assertIn("icons/1.ico: not an icon file", r.stderr)

    def test_cursors_in_every_library(self):
        cursors = os.path.join(self.source, "cursors")
        os.makedirs(cursors)
        shutil.copy(os.path.join(ARGS.source, "cursors", "1073.cur"), cursors)
        with open(os.path.join(cursors, "1073.cur"), "rb") as f:
            good = f.read()
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        for lang in ("ENG", "JPN"):
            with open(os.path.join(self.out, f"QOR_{lang}.c"), encoding="ascii") as f:
                self.assertIn(f"{{12u, 1073u, {len(good)}u, kResource", f.read())
        # An icon, a bitmap or a cut file in the cursors' folder stops the build.
        damaged = {
            "an icon": good[:2] + b"\1\0" + good[4:],
            "a bitmap": b"BM" + good[2:],
            "cut short": good[:-1],
            "no image": good[:4] + b"\0\0" + good[6:],
        }
        for what, data in damaged.items():
            with self.subTest(what):
                with open(os.path.join(cursors, "1073.cur"), "wb") as f:
                    f.write(data)
                r = self.run_generator()
                self.assertEqual(r.returncode, 1)
                self.assertIn("cursors/1073.cur: not a cursor file", r.stderr)
        with open(os.path.join(cursors, "pan.cur"), "wb") as f:
            f.write(good)
        os.remove(os.path.join(cursors, "1073.cur"))
        r = self.run_generator()
        self.assertEqual(r.returncode, 1)
        self.assertIn("cursors/pan.cur: not <id>.cur", r.stderr)


def resources(path):
    """{(type, id): bytes} of a generated library source."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    arrays = {n: bytes(int(b) for b in re.findall(r"\d+", body))
              for n, body in re.findall(r"kResource(\d+)\[\d+\] = \{(.*?)\};", text, re.S)}
    return {(int(k), int(i)): arrays[n][:int(size)]
            for k, i, size, n in re.findall(r"\{(\d+)u, (\d+)u, (\d+)u, kResource(\d+)\}", text)}


class TextTables(GeneratorCase):
    """The templates' text tables on copies of the resource folder's templates and tables."""

    def setUp(self):
        super().setUp()
        shutil.copytree(os.path.join(ARGS.source, "dialogs"), os.path.join(self.source, "dialogs"))
        self.german = self.read("GER.ini")

    def read(self, name):
        with open(os.path.join(self.source, "dialogs", name), encoding="utf-8") as f:
            return f.read()

    def write(self, name, text):
        with open(os.path.join(self.source, "dialogs", name), "w", encoding="utf-8") as f:
            f.write(text)

    def section(self, rid, rows):
        """The German table with the rows of one section replaced by others."""
        return re.sub(rf"\n\[{rid}\]\n(?:[^\n\[;]+\n)*", lambda _: f"\n[{rid}]\n{rows}", self.german, count=1)

    def saved_rows(self, **changed):
        """The saved-sets dialog's rows, the German table's, with some replaced (None: dropped)."""
        found = re.search(r"\n\[2136\]\n((?:[^\n\[;]+\n)*)", self.german).group(1)
        rows = dict(line.split(" = ", 1) for line in found.splitlines())
        for key, value in changed.items():
            key = key.replace("__", ".")
            if value is None:
                rows.pop(key, None)
            else:
                rows[key] = value
        return "".join(f"{k} = {v}\n" for k, v in rows.items())

    def template(self, lang, rid):
        data = resources(os.path.join(self.out, f"QOR_{lang}.c"))[(5, rid)]
        return ElementTree.fromstring(data).find("widget")

    def test_a_languages_template_takes_its_texts_and_geometries(self):
        rows = self.saved_rows(windowTitle="Gespeicherte Einstellungen", label37="Name & <Titel>",
                               close='"  Schließen "', help=r'Hilfe \\ \"F1\"',
                               label37__geometry="88, 107, 80, 24", hint__geometry="12, 400, 540, 22")
        self.write("GER.ini", self.section(2136, rows))
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        german, english = self.template("GER", 2136), self.template("ENG", 2136)

        def text(dialog, name, prop="text"):
            w = dialog if name is None else dialog.find(f"widget[@name='{name}']")
            return w.findtext(f"property[@name='{prop}']/string")

        def rect(dialog, name):
            r = dialog.find(f"widget[@name='{name}']/property[@name='geometry']/rect")
            return tuple(int(r.findtext(k)) for k in ("x", "y", "width", "height"))

        self.assertEqual(text(german, None, "windowTitle"), "Gespeicherte Einstellungen")
        self.assertEqual(text(german, "label37"), "Name & <Titel>")
        self.assertEqual(text(german, "close"), "  Schließen ")
        self.assertEqual(text(german, "help"), 'Hilfe \\ "F1"')
        self.assertEqual(rect(german, "label37"), (88, 107, 80, 24))
        self.assertEqual(rect(german, "hint"), (12, 400, 540, 22))
        # Everything else is the English template's.
        self.assertEqual(text(english, "label37"), "Name")
        self.assertEqual(rect(english, "label37"), (88, 107, 80, 22))
        for name in ("name", "summary", "regist"):
            self.assertEqual(rect(german, name), rect(english, name))
        self.assertEqual(german.findtext("property[@name='letters']/string"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ")
        self.assertEqual(len(german.findall("widget")), len(english.findall("widget")))
        # The English library keeps the template file byte for byte; the other
        # languages keep their tables' texts.
        with open(os.path.join(self.source, "dialogs", "2136.ui"), "rb") as f:
            self.assertEqual(resources(os.path.join(self.out, "QOR_ENG.c"))[(5, 2136)], f.read())
        self.assertEqual(text(self.template("JPN", 2136), "label37"),
                         re.search(r"\[2136\]\n(?:.*\n)*?label37 = (.*)\n", self.read("JPN.ini")).group(1))

    def test_tables_it_refuses(self):
        cases = [
            ("a missing row", self.section(2136, self.saved_rows(label38=None)),
             r'dialogs/GER.ini \[2136\]: no row for label38 \("Comment"\)'),
            ("a missing section", re.sub(r"\n\[2136\]\n(?:[^\n\[;]+\n)*", "\n", self.german, count=1),
             r"dialogs/GER.ini: no section \[2136\]"),
            ("an unknown control", self.section(2136, self.saved_rows(label99="Name")),
             r'dialogs/GER.ini \[2136\] label99: template 2136 has no control "label99"'),
            ("a control without a text", self.section(2136, self.saved_rows(picture="Bild")),
             r'\[2136\] picture: the control "picture" of template 2136 has no text'),
            ("an empty hint line", self.section(2136, self.saved_rows(hint="x")), r'"hint" of template 2136 has no text'),
            ("the geometry of an unknown control", self.section(2136, self.saved_rows(label99__geometry="1, 1, 2, 2")),
             r'label99.geometry: template 2136 has no control "label99"'),
            ("an unknown template", self.german + "\n[2199]\nwindowTitle = x\n",
             r"dialogs/GER.ini \[2199\]: no template dialogs/2199.ui"),
            ("an empty text", self.section(2136, self.saved_rows(close="")), r"\[2136\] close: an empty text"),
            ("a lone backslash", self.section(2136, self.saved_rows(close=r"Schlie\en")), r"close: a backslash"),
        ]
        geometries = [
            ("three numbers", "88, 107, 96", r"four whole numbers"),
            ("a word", "88, 107, 96, breit", r"four whole numbers"),
            ("a negative place", "-1, 107, 80, 22", r"four whole numbers"),
            ("no width", "88, 107, 0, 22", r"no size"),
            ("past the right edge", "88, 107, 600, 22", r"lies outside the dialog \(572 x 430\)"),
            ("below the bottom", "88, 420, 80, 22", r"lies outside the dialog"),
            ("onto the name field", "88, 107, 96, 22", r"label37 at 88, 107, 96, 22 overlaps name"),
        ]
        for name, value, message in geometries:
            cases.append((f"a geometry: {name}", self.section(2136, self.saved_rows(label37__geometry=value)),
                          r"dialogs/GER.ini \[2136\].*" + message))
        for name, text, message in cases:
            shutil.rmtree(self.out, ignore_errors=True)
            with self.subTest(name):
                self.assertNotEqual(text, self.german, name)
                self.write("GER.ini", text)
                for extra in ((), ("--list",)):
                    r = self.run_generator(*extra)
                    self.assertEqual(r.returncode, 1, f"{name}: {r.stderr}")
                    self.assertRegex(r.stderr, message)
                self.assertFalse(os.path.exists(self.out), name)
        self.write("GER.ini", self.german)
        # A language without its table; a language's template of its own.
        os.remove(os.path.join(self.source, "dialogs", "POR.ini"))
        r = self.run_generator()
        self.assertEqual(r.returncode, 1)
        self.assertIn("dialogs/POR.ini: missing", r.stderr)
        shutil.copy(os.path.join(self.source, "dialogs", "GER.ini"), os.path.join(self.source, "dialogs", "POR.ini"))
        os.makedirs(os.path.join(self.source, "dialogs", "GER"))
        shutil.copy(os.path.join(self.source, "dialogs", "2136.ui"), os.path.join(self.source, "dialogs", "GER"))
        r = self.run_generator()
        self.assertEqual(r.returncode, 1)
        self.assertIn("dialogs/GER: a language's template texts go in dialogs/GER.ini", r.stderr)

    def test_a_group_box_may_grow_round_what_it_holds(self):
        # The endorser page's group boxes hold their radio buttons; a box grown
        # round them is no overlap, a label grown onto its neighbour is.
        english = ElementTree.parse(os.path.join(self.source, "dialogs", "2144.ui")).getroot().find("widget")
        boxes = [w for w in english.findall("widget") if w.get("class") == "QGroupBox"]
        self.assertTrue(boxes)
        r = boxes[0].find("property[@name='geometry']/rect")
        x, y, w, h = (int(r.findtext(k)) for k in ("x", "y", "width", "height"))
        rows = re.search(r"\n\[2144\]\n((?:[^\n\[;]+\n)*)", self.german).group(1)
        self.write("GER.ini", self.section(2144, rows + f"{boxes[0].get('name')}.geometry = {x}, {y}, {w}, {h + 1}\n"))
        result = self.run_generator("--list")
        self.assertEqual(result.returncode, 0, result.stderr)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--generator", required=True)
    ap.add_argument("--source", required=True)
    ARGS = ap.parse_args()
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in (Generator, TextTables))
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
