#!/usr/bin/env python3
"""The help generator on copies of the help sources: what it writes (twelve
files, each with every section the program opens, English where a language
has none of its own) and the sources it refuses, each with a message that
names the fault.

    check_help.py --generator tools/gen-help --source ui/resources/help
"""

import argparse
import os
import xml.etree.ElementTree as ET
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
NAMES = ["QOR32eng.HLP", "QOR32deu.HLP", "QOR32spa.HLP", "QOR32fra.HLP", "QOR32ita.HLP", "QOR32.HLP",
         "QOR32nld.HLP", "QOR32por.HLP", "QOR32e31.HLP", "QOR32g31.HLP", "QOR32f31.HLP", "QOR32i31.HLP"]
TOPICS = [25, 26, 27, 28, 29, 55, 81, 83, 89, 125]


def sections(path):
    """An independent reading of a help file: {head line: text lines}."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[0] == "KESTO-HELP 1", lines[0]
    out, current = {}, None
    for line in lines[1:]:
        if line.startswith("@") and not line.startswith("@@"):
            words = line[1:].split(" ")
            key = tuple(words[:2]) if words[0] in ("topic", "popup") else (words[0],)
            current = key
            out[key] = [" ".join(words[len(key):])]
        elif current is not None and line:
            out[current].append(line[1:] if line.startswith("@@") else line)
    return out


class Generator(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kesto-help-")
        self.source = os.path.join(self.work, "help")
        shutil.copytree(ARGS.source, self.source)
        self.out = os.path.join(self.work, "out")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_generator(self, *extra):
        return subprocess.run([sys.executable, ARGS.generator, "--source", self.source, "--out", self.out, *extra],
                              capture_output=True, text=True)

    def source_text(self, lang):
        with open(os.path.join(self.source, f"{lang}.txt"), encoding="utf-8") as f:
            return f.read()

    def write(self, lang, text):
        with open(os.path.join(self.source, f"{lang}.txt"), "w", encoding="utf-8") as f:
            f.write(text)

    def test_twelve_files_each_with_every_section(self):
        listed = self.run_generator("--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertFalse(os.path.exists(self.out), "--list writes nothing")
        self.assertEqual(sorted(os.path.basename(p) for p in listed.stdout.split()), sorted(NAMES))
        r = self.run_generator()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), sorted(NAMES))
        for name in NAMES:
            s = sections(os.path.join(self.out, name))
            self.assertIn(("contents",), s, name)
            self.assertIn(("help-on-help",), s, name)
            for n in TOPICS:
                self.assertIn(("topic", str(n)), s, f"{name} topic {n}")
            for n in range(173, 245):
                self.assertIn(("popup", str(n)), s, f"{name} popup {n}")
                self.assertGreater(len(s[("popup", str(n))]), 1, f"{name} popup {n} has text")

    def test_a_language_takes_its_own_sections_and_english_for_the_rest(self):
        self.write("GER", "@contents Inhalt\nText\n\n@popup 173\nDeutsch\n")
        self.assertEqual(self.run_generator().returncode, 0)
        english = sections(os.path.join(self.out, "QOR32eng.HLP"))
        for name in ("QOR32deu.HLP", "QOR32g31.HLP"):
            german = sections(os.path.join(self.out, name))
            self.assertEqual(german[("contents",)], ["Inhalt", "Text"])
            self.assertEqual(german[("popup", "173")], ["", "Deutsch"])
            self.assertEqual(german[("popup", "174")], english[("popup", "174")])
        # A language without a source is all English.
        os.remove(os.path.join(self.source, "DUT.txt"))
        self.assertEqual(self.run_generator().returncode, 0)
        self.assertEqual(sections(os.path.join(self.out, "QOR32nld.HLP")), english)

    def test_a_line_that_starts_with_an_at_sign_survives(self):
        self.write("SPA", "@popup 175\n@@home and @ elsewhere\n")
        self.assertEqual(self.run_generator().returncode, 0)
        with open(os.path.join(self.out, "QOR32spa.HLP"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\n@popup 175\n@@home and @ elsewhere\n", text)
        self.assertEqual(sections(os.path.join(self.out, "QOR32spa.HLP"))[("popup", "175")],
                         ["", "@home and @ elsewhere"])

    def test_refused_sources(self):
        english = self.source_text("ENG")
        cases = [
            ("ENG", english.replace("@topic 89 ", "@topic 90 "), "lacks topic 89"),
            ("ENG", english.replace("@popup 244\n", "@popup 2444\n", 1), "lacks popup 244"),
            ("ENG", english + "\n@popup 173\nagain\n", "section popup 173 twice"),
            ("GER", "@topic 30 Extra\ntext\n", "section topic 30 that the English source does not have"),
            ("GER", "text first\n@popup 173\nx\n", "text before the first section"),
            ("GER", "@popup 173 Title\nx\n", "a popup has no title"),
            ("GER", "@topic 25\nx\n", "a topic needs a title"),
            ("GER", "@contents\nx\n", "needs a title"),
            ("GER", "@popup 173\n\n\n", "popup 173 has no text"),
            ("GER", "@chapter 1\nx\n", "not a section line"),
            ("GER", "@popup 99999999999\nx\n", "out of range"),
        ]
        for lang, text, message in cases:
            with self.subTest(message):
                self.write(lang, text)
                r = self.run_generator()
                self.assertEqual(r.returncode, 1, message)
                self.assertIn(message, r.stderr)
                self.assertIn(f"{lang}.txt", r.stderr)
                self.write(lang, english if lang == "ENG" else "")
        with open(os.path.join(self.source, "ITA.txt"), "wb") as f:
            f.write(b"@popup 173\n\xff\xfe\n")
        r = self.run_generator()
        self.assertEqual(r.returncode, 1)
        self.assertIn("UTF-8", r.stderr)


def button_labels(template):
    """The labels of a dialog template's push buttons: {control id: text},
    an access key's "&" and a trailing "..." left out."""
    labels = {}
    for w in ET.parse(template).getroot().iter("widget"):
        if w.get("class") != "QPushButton":
            continue
        props = {p.get("name"): p for p in w.findall("property")}
        if "id" in props and "text" in props:
            text = props["text"].findtext("string") or ""
            labels[int(props["id"].findtext("number"))] = text.replace("&", "").removesuffix("...")
    return labels


class ButtonNames(unittest.TestCase):
    """The English help names a dialog's buttons by the words on them: the
    dialog's topic tells each button by its label, and each button's popup
    starts with it."""

    def test_topics_and_popups_use_the_buttons_labels(self):
        dialogs = os.path.join(os.path.dirname(os.path.abspath(ARGS.source)), "dialogs")
        work = tempfile.mkdtemp(prefix="kesto-help-")
        try:
            r = subprocess.run([sys.executable, ARGS.generator, "--source", ARGS.source, "--out", work],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            help_text = sections(os.path.join(work, "QOR32eng.HLP"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        # template, topic, {button: its popup}
        rows = [(2136, 81, {1248: 224, 1238: 225, 1247: 226}), (2122, 89, {1225: 231, 1217: 232})]
        for template, topic, buttons in rows:
            labels = button_labels(os.path.join(dialogs, f"{template}.ui"))
            topic_text = " ".join(next(v for k, v in help_text.items() if k[:2] == ("topic", str(topic)))[1:])
            for button, popup in buttons.items():
                with self.subTest(template=template, button=button):
                    label = labels[button]
                    self.assertIn(label, topic_text, f"topic {topic} names the button {label!r}")
                    popup_text = " ".join(help_text[("popup", str(popup))])
                    self.assertTrue(popup_text.strip().startswith(label + ":"), f"popup {popup}: {popup_text!r}")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--generator", required=True)
    ap.add_argument("--source", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
