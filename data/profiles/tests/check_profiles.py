#!/usr/bin/env python3
"""The installed profile data as the other parts of the system read it.

Every generated file is read with Python's configparser (interpolation off,
strict off, key case kept), the reader that stands in for the platform's INI
functions here, so the system's own INI code never checks itself. The suites:

  Forms     every root template, mode template and "Vendor.ini" carries each
            section and key that the controller's profile code, the data
            source and the settings program read, with a value of the form
            they read it in
  Families  the tree as a whole: the same families in every language folder,
            the same device-derived values in every language, the values the
            capability merge writes already in place
  Install   the tree as cmake --install installs it
  Generator tables the generator refuses, and its list of outputs

    check_profiles.py --stage S --devices D --build B --cmake C [suite ...]
"""

import argparse
import configparser
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ARGS = None
LANGUAGES = ["English", "French", "German", "Italian", "Japanese", "Dutch", "Portugue", "Spanish"]
SUFFIXES = ["SM", "PM", "OM", "FM"]
ICONS = "Icons"  # the mode icons' folder in every language folder
PLACEHOLDER = "C:\\WINDOWS\\"  # the ten characters of the Windows directory, then its separator

# Adf "Available" -> DoubleSide "Available" and the feeder value of modes 2 and
# 3: the lists the capability merge writes for the feeder kinds whose feed
# codes have scan sequences (0, 1, 2, 4, 17).
MERGE_LISTS = {"0": ("0", 0), "0,1,11": ("0,2", 1), "0,2,12": ("0,1", 2), "0,4,14": ("0,1", 4), "0,11": ("0,2", 1)}


def profile_root():
    return os.path.join(ARGS.stage, "windows", "twain_32", "kesto_v2", "Profile")


def source_root():
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def repo_root():
    return os.path.dirname(os.path.dirname(source_root()))


def windows_path(rel):
    """The stage tree's file for a path below the Windows directory, its
    folders and name matched without regard to case as the platform does."""
    here = os.path.join(ARGS.stage, "windows")
    for part in rel.split("\\"):
        names = os.listdir(here) if os.path.isdir(here) else []
        match = [n for n in names if n.lower() == part.lower()]
        here = os.path.join(here, match[0] if match else part)
    return here


def read(path):
    p = configparser.ConfigParser(interpolation=None, strict=False)
    p.optionxform = str
    with open(path, encoding="utf-8") as f:
        p.read_file(f)
    return p


def item_names():
    """The controller's section names by item id, from its own table."""
    text = open(os.path.join(repo_root(), "scanctrl", "scanner", "profile", "pfc_items.h"), encoding="utf-8").read()
    body = text[text.index("PFC_ITEM_NAMES"):]
    body = body[body.index("{"):body.index("};")]
    names = re.findall(r'"([^"]+)"', body)
    assert len(names) == 215, len(names)
    return names


def copy_table():
    """(section, current key, default key) of every row of the settings-set copy table."""
    rows = [(s, "Current", "Default") for s in (
        "Adf", "Direction", "DocumentSize", "DoubleSide", "SkewCorrection", "InitiateScanner", "ModeIconSAV",
        "XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG", "UnitIMG", "XresolutionIMG", "YresolutionIMG",
        "BrightnessIMG", "ContrastIMG", "ThresholdIMG", "ImageCompositionIMG", "GammaIMG", "LinkIMG",
        "AutoBinarizationIMG", "InverseIMG", "SectionNumberSEC")]
    for n in range(5):
        rows += [(f"{s}SEC{n}", "Current", "Default") for s in (
            "SectionEnable", "Xoffset", "Yoffset", "Width", "Length", "Unit", "Threshold", "ImageComposition",
            "Dither", "Inverse", "EdgeExtraction", "Bolding", "Smoothing", "RemoveSpeckle")]
    rows.append(("EndorserNumberEND", "Current", "Default"))
    for n in range(5):
        rows += [(f"{s}END{n}", "Current", "Default") for s in (
            "EndorserEnable", "Xoffset", "Yoffset", "Unit", "SettingStatus", "SettingDate")]
        rows += [(f"SettingStringEND{n}", "String", "DefaultString"),
                 (f"SettingCountUpEND{n}", "CountUpOffset", "DefaultCountUpOffset"),
                 (f"SettingCountUpEND{n}", "CountUpStep", "DefaultCountUpStep"),
                 (f"SettingCountDownEND{n}", "CountDownOffset", "DefaultCountDownOffset"),
                 (f"SettingCountDownEND{n}", "CountDownStep", "DefaultCountDownStep"),
                 (f"FontEND{n}", "FontType", "DefaultFontType"),
                 (f"FontEND{n}", "FontSize", "DefaultFontSize"),
                 (f"FontEND{n}", "CurrentColor", "DefaultColor")]
    rows += [(s, "Current", "Default") for s in (
        "PageRangePAG", "PageTypePAG", "BeginingSidePAG", "DocumentPositionPAG", "FrameSettingPAG")]
    rows += [("RealEndorser", "CurrentStr", "DefaultStr"), ("RealEndorser", "CurrentEnd", "DefaultEnd")]
    rows += [(s, "Current", "Default") for s in (
        "Filter", "DitherPattern", "AutoSeparation", "AutoBinarization", "WhiteBalance", "Mirror", "EdgeExtraction",
        "Bolding", "Smoothing", "NoiseRemoval", "UpperICH", "LowerICH", "CenterLeftERW", "CenterRightERW",
        "UpperERW", "LeftERW", "LowerERW", "RightERW", "RegistRGT")]
    assert len(rows) == 190
    return rows


def templates():
    """(language, family folder, base, {suffix: path}) for every template folder."""
    out = []
    for lang in LANGUAGES:
        for folder in sorted(os.listdir(os.path.join(profile_root(), lang))):
            path = os.path.join(profile_root(), lang, folder)
            if not os.path.isdir(path) or folder == ICONS:
                continue
            names = sorted(os.listdir(path))
            base = names[0][2:6]
            out.append((lang, folder, int(base),
                        {s: os.path.join(path, f"KS{base}{s}.ini") for s in ["RP"] + SUFFIXES}))
    return out


# ---------------------------------------------------------------- forms

INT = re.compile(r"-?\d+$")
FLAG = re.compile(r"[01]$")
LIST = re.compile(r"\d+(,\d+)*$")
QUOTED = re.compile(r'".*"$')
NUMBER = re.compile(r"-?\d+(\.\d+)?$")
PAIR = re.compile(r"\d+,\d+$")

# The item rules the settings program evaluates: the image names with the
# bits each image owner's rule may set (its rule group), the section names,
# the ForceSet targets each owner knows (list or on/off), the page rule.
RULE_KEY = re.compile(r"(DisableItem|ForceSet|ForceEnable|ForceDisable)(\d\d)$")
IMAGE_BITS = {"DoubleSide": 0x1, "DitherPattern": 0x2, "ThresholdIMG": 0x4, "EdgeExtraction": 0x8, "Bolding": 0x10,
              "Smoothing": 0x20, "SkewCorrection": 0x40, "AutoBinarizationIMG": 0x80, "AutoBinarization": 0x100,
              "AutoSeparation": 0x200, "BinaryFilterGroup": 0x400, "NoiseRemoval": 0x800, "WhiteBalance": 0x1000,
              "GammaIMG": 0x2000, "BrightnessIMG": 0x4000, "ContrastIMG": 0x8000, "Filter": 0x10000}
RULE_GROUPS = {"Adf": 0x1, "ImageCompositionIMG": 0xFFE, "AutoBinarization": 0x1F83E, "AutoSeparation": 0x1000,
               "EdgeExtraction": 0x830, "Bolding": 0x828, "Smoothing": 0x818, "NoiseRemoval": 0x38}
SECTION_NAMES = {"ThresholdSEC", "DitherSEC", "EdgeExtractionSEC", "BoldingSEC", "SmoothingSEC", "RemoveSpeckleSEC",
                 "BinaryFilterGroupSEC"}
SECTION_OWNERS = ["ImageCompositionSEC", "EdgeExtractionSEC", "BoldingSEC", "SmoothingSEC", "RemoveSpeckleSEC"]
FORCE_TARGETS = {
    "ImageCompositionIMG": {"AutoBinarizationIMG", "AutoBinarization", "AutoSeparation", "SkewCorrection"},
    "AutoBinarizationIMG": {"AutoBinarization"},
    "AutoBinarization": {"AutoBinarizationIMG", "AutoSeparation", "WhiteBalance"},
    "AutoSeparation": {"AutoBinarizationIMG", "AutoBinarization", "WhiteBalance"},
}
FLAG_TARGETS = {"AutoBinarizationIMG", "SkewCorrection", "WhiteBalance"}


def rule_keys(f):
    """(section, rule word, value, text) of every rule key of a mode file."""
    for section in f.sections():
        for key, text in f[section].items():
            m = RULE_KEY.match(key)
            if m:
                yield section, m.group(1), int(m.group(2)), text


def ints(text):
    return [int(x) for x in text.split(",")] if text else []


class FileCase(unittest.TestCase):
    def assertForm(self, f, section, key, form):
        self.assertTrue(f.has_section(section), f"[{section}] is missing")
        self.assertIn(key, f[section], f"[{section}] {key} is missing")
        value = f[section][key]
        self.assertRegex(value, form, f"[{section}] {key}")
        return value

    def assertRawForm(self, path):
        data = open(path, "rb").read()
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        text = data.decode("utf-8")
        self.assertTrue(text.endswith("\r\n"))
        lines = text.split("\r\n")[:-1]
        for line in lines:
            self.assertNotIn("\n", line, "every line ends with CR LF")
            self.assertTrue(re.fullmatch(r"\[[^\]]+\]", line) or re.fullmatch(r"[A-Za-z0-9_]+=(\S(.*\S)?)?", line),
                            f"a section header or key=value without blanks around '=': {line!r}")
        # No section or key twice: the platform would take the first, configparser the last.
        strict = configparser.ConfigParser(interpolation=None, strict=True)
        strict.optionxform = str
        strict.read_string(text)


def level_value(f, section, current):
    s = f[section]
    lo, hi, pmin, pmax = (int(s[k]) for k in ("LogMinimum", "LogMaximum", "PhyMinimum", "PhyMaximum"))
    # The controller's level rule, in signed arithmetic truncating toward zero.
    num = (current + hi) * (pmax - pmin)
    q = abs(num) // (hi - lo)
    return (q if num >= 0 else -q) + pmin


def date_template_ok(t):
    """The controller's rule: each field's letters form one run (a backslash
    makes the next character literal)."""
    runs = {}
    i = 0
    chars = []
    while i < len(t):
        c = t[i]
        if c == "\\" and i + 1 < len(t):
            chars.append((t[i + 1], True))
            i += 2
        else:
            chars.append((c, False))
            i += 1
    for pos, (c, escaped) in enumerate(chars):
        field = c.lower()
        if escaped or field not in "ymdhus":
            continue
        if field in runs and runs[field] != pos - 1:
            return False
        runs[field] = pos
    return bool(chars)


class Forms(FileCase):
    def test_every_file_is_read_by_an_independent_reader(self):
        count = 0
        for dirpath, _, names in os.walk(profile_root()):
            if os.path.basename(dirpath) == "Icons":
                continue  # the mode icons: test_every_named_icon_is_a_picture
            for name in names:
                path = os.path.join(dirpath, name)
                with self.subTest(path=os.path.relpath(path, profile_root())):
                    self.assertTrue(name.endswith(".ini"))
                    self.assertRawForm(path)
                    self.assertTrue(read(path).sections())
                    count += 1
        self.assertEqual(count, 8 * (8 * 5 + 1), "eight languages, eight families, Vendor.ini")

    def test_root_templates(self):
        for lang, folder, base, files in templates():
            with self.subTest(lang=lang, folder=folder):
                f = read(files["RP"])
                self.assertEqual(f.sections(), ["Mode"])
                m = f["Mode"]
                self.assertEqual(self.assertForm(f, "Mode", "Enable", FLAG), "1")
                modes = ints(self.assertForm(f, "Mode", "Available", LIST))
                self.assertEqual(modes, [0, 1, 2, 3], "one mode template per suffix")
                for key in ("Current", "Default"):
                    self.assertIn(int(self.assertForm(f, "Mode", key, INT)), modes)
                for n in modes:
                    self.assertForm(f, "Mode", f"ItemName{n:02d}", QUOTED)
                    self.assertForm(f, "Mode", f"ItemComment{n:02d}", QUOTED)
                    self.assertForm(f, "Mode", f"ItemDel{n:02d}", FLAG)
                    self.assertNotIn("\x1e", m[f"ItemComment{n:02d}"][1:-1].replace("\x1e\x1e", ""))
                    icon = m[f"ItemIcon{n:02d}"]
                    item = m[f"ItemFile{n:02d}"]
                    for value in (icon, item):
                        self.assertTrue(value.startswith(PLACEHOLDER), value)
                        self.assertIn(f"\\Profile\\{lang}\\", value, "the copies name their own language folder")
                        self.assertLess(len(value), 200)
                    self.assertTrue(item.endswith(f"\\Twain_32\\kesto_v2\\Profile\\{lang}\\"),
                                    "ItemFile is the language folder; the controller appends the mode file's name")
                self.assertIn(m["DialogMode"], ("Easy", "Detail"))
                self.assertRegex(m["FolioV2"], FLAG)
                self.assertRegex(m["Office2000"], FLAG)
                self.assertIn("SettingList", m)

    def test_every_named_icon_is_a_picture(self):
        """Each icon file a root template (ItemIcon) or a mode template
        (ModeIconSAV IconFile) names is in the tree, as a BMP file a reader
        of its own takes apart; no icon lies there that nothing names."""
        named = {}
        for lang, folder, base, files in templates():
            values = [v for k, v in read(files["RP"])["Mode"].items() if k.startswith("ItemIcon")]
            for suffix in SUFFIXES:
                values += [v for k, v in read(files[suffix])["ModeIconSAV"].items() if k.startswith("IconFile")]
            for value in values:
                self.assertTrue(value.startswith(PLACEHOLDER), value)
                named.setdefault(windows_path(value[len(PLACEHOLDER):]), value)
        self.assertTrue(named)
        for path, value in sorted(named.items()):
            with self.subTest(icon=value):
                self.assertTrue(os.path.isfile(path), f"{value} is not installed")
                data = open(path, "rb").read()
                self.assertEqual(data[:2], b"BM")
                size, offset = int.from_bytes(data[2:6], "little"), int.from_bytes(data[10:14], "little")
                width, height = int.from_bytes(data[18:22], "little", signed=True), int.from_bytes(data[22:26], "little", signed=True)
                bits = int.from_bytes(data[28:30], "little")
                self.assertEqual(size, len(data))
                self.assertEqual(int.from_bytes(data[14:18], "little"), 40)
                self.assertTrue(0 < width <= 64 and 0 < abs(height) <= 64, "a small picture")
                self.assertIn(bits, (1, 4, 8, 24))
                self.assertEqual(offset + (width * bits + 31) // 32 * 4 * abs(height), len(data))
        on_disk = {os.path.join(d, n) for d, _, names in os.walk(profile_root()) if os.path.basename(d) == "Icons"
                   for n in names}
        self.assertEqual(sorted(on_disk), sorted(named), "every icon installed is one a profile names")

    def test_mode_templates_carry_every_section_and_key_read(self):
        names = item_names()
        for lang, folder, base, files in templates():
            for suffix in SUFFIXES:
                with self.subTest(lang=lang, folder=folder, mode=suffix):
                    f = read(files[suffix])
                    for name in names[1:] + ["BeginningSidePAG"] + [f"BinaryFilterGroupSEC{n}" for n in range(5)]:
                        self.assertTrue(f.has_section(name), f"[{name}] is missing")
                        self.assertRegex(f[name].get("Enable", ""), FLAG, f"[{name}] Enable")
                    self.assertNotIn("Mode", f.sections(), "the root section lies in the root profile only")
                    self.check_lists(f)
                    self.check_settings(f)
                    self.check_document_size(f)
                    self.check_feeder(f)
                    self.check_sections_and_imprints(f)
                    self.check_device_limits(f, lang)
                    self.check_copy_table(f)
                    self.check_rules(f)
                    for key, value in f["ModeIconSAV"].items():
                        if key.startswith("IconFile"):
                            self.assertIn(f"\\Profile\\{lang}\\", value, "the copies name their own language folder")

    def check_list(self, f, section, available="Available", current=("Current", "Default"), caption="ItemName{v:02d}"):
        values = self.assertForm(f, section, available, LIST).split(",")
        self.assertLessEqual(len(values), 256)
        for v in values:
            self.assertLessEqual(len(v), 9)
            self.assertIn(caption.format(v=int(v)) if "02d" in caption else caption.format(v=v), f[section],
                          f"[{section}] caption of {v}")
        for key in current:
            self.assertIn(self.assertForm(f, section, key, INT), values, f"[{section}] {key} is one of the values")
        return [int(v) for v in values]

    def check_lists(self, f):
        for s in ("Adf", "Direction", "DocumentSize", "DoubleSide", "UnitIMG", "ImageCompositionIMG", "GammaIMG",
                  "Filter", "DitherPattern", "AutoSeparation", "AutoBinarization", "NoiseRemoval", "PageTypePAG",
                  "PageRangePAG", "SectionNumberSEC", "EndorserNumberEND"):
            values = self.check_list(f, s)
        self.assertLessEqual(set(ints(f["ImageCompositionIMG"]["Available"])), {0, 1, 2},
                             "binary, halftone and grey only")
        self.assertEqual(f["ImageCompositionIMG"]["Available_bak"], "-1", "no narrowed list to restore")
        self.assertLessEqual(set(ints(f["PageRangePAG"]["Available"])), {0, 1, 2, 3})
        for key in ("StartPage", "EndPage", "PageNumber"):
            self.assertForm(f, "PageRangePAG", key, INT)
        for v in ints(f["GammaIMG"]["Available"]):
            curve = ints(self.assertForm(f, "GammaIMG", f"CurveData{v:02d}", LIST))
            entries = curve[0]
            self.assertIn(entries, [1 << g for g in range(1, 32)], "2 to the power of the grey bits")
            self.assertEqual(len(curve), entries + 1)
            self.assertLess(max(curve[1:]), entries)
        for v in ints(f["DitherPattern"]["Available"]):
            if v == 99:
                continue  # error diffusion
            p = ints(self.assertForm(f, "DitherPattern", f"PatternData{v:02d}", LIST))
            self.assertEqual(len(p), 2 + p[0] * p[1])
            self.assertLessEqual(max(p[2:]), 255)
        sn = self.assertForm(f, "ScannerNameSEL", "Available", re.compile(r"(\d+(,\d+)*)?$"))
        self.assertEqual(sn, "", "the capability merge writes the scanners found")
        self.assertForm(f, "ScannerNameSEL", "Current", INT)

    def check_settings(self, f):
        for s in ("SkewCorrection", "InitiateScanner", "LinkIMG", "AutoBinarizationIMG", "InverseIMG", "WhiteBalance",
                  "Mirror", "EdgeExtraction", "Bolding", "Smoothing", "RegistRGT"):
            for key in ("Current", "Default"):
                self.assertForm(f, s, key, FLAG)
        for s in ("BrightnessIMG", "ContrastIMG", "ThresholdIMG") + tuple(f"ThresholdSEC{n}" for n in range(5)):
            sec = f[s]
            for key in ("Current", "Default", "LogMinimum", "LogMaximum", "LogStep", "PhyMinimum", "PhyMaximum"):
                self.assertForm(f, s, key, INT)
            lo, hi, pmin, pmax = (int(sec[k]) for k in ("LogMinimum", "LogMaximum", "PhyMinimum", "PhyMaximum"))
            self.assertEqual(lo, -hi, f"[{s}] the level rule assumes LogMinimum = -LogMaximum")
            self.assertEqual((lo, hi), (-100, 100), f"[{s}] the data source maps its levels onto -100 to 100")
            self.assertTrue(0 <= pmin < pmax <= 255)
            self.assertLessEqual(lo, int(sec["Current"]))
            self.assertLessEqual(int(sec["Current"]), hi)
            self.assertEqual(level_value(f, s, lo), pmin)
            self.assertEqual(level_value(f, s, hi), pmax)
            self.assertTrue(pmin < level_value(f, s, 0) < pmax)
        for s in ("UpperICH", "LowerICH", "CenterLeftERW", "CenterRightERW", "UpperERW", "LowerERW", "LeftERW",
                  "RightERW"):
            lo, hi = int(self.assertForm(f, s, "Minimum", INT)), int(self.assertForm(f, s, "Maximum", INT))
            for key in ("Current", "Default"):
                self.assertTrue(lo <= int(self.assertForm(f, s, key, INT)) <= hi)
        for s, top in (("BeginingSidePAG", 2), ("BeginningSidePAG", 2), ("DocumentPositionPAG", 2),
                       ("FrameSettingPAG", 3)):
            for key in ("Current", "Default"):
                self.assertTrue(0 <= int(self.assertForm(f, s, key, INT)) <= top)
        for key in ("Enable", "Current", "Default"):
            self.assertEqual(f["BeginingSidePAG"][key], f["BeginningSidePAG"][key],
                             "both spellings of the beginning side start alike")
        self.assertForm(f, "SectionFlag", "InsideMain", INT)
        icons = [k for k in f["ModeIconSAV"] if k.startswith("IconFile")]
        self.assertEqual(icons, [f"IconFile{i:02d}" for i in range(len(icons))], "numbered from 00 without a gap")
        self.assertTrue(0 < len(icons) <= 99)
        for k in icons:
            self.assertTrue(f["ModeIconSAV"][k].startswith(PLACEHOLDER))
        self.assertLess(int(self.assertForm(f, "ModeIconSAV", "Current", INT)), len(icons))
        r = f["RealEndorser"]
        for key in ("CurrentStr", "DefaultStr"):
            self.assertForm(f, "RealEndorser", key, QUOTED)
        for key in ("CurrentEnd", "DefaultEnd", "CounterFlag", "Enable"):
            self.assertForm(f, "RealEndorser", key, FLAG)
        for key in ("CounterPos", "CounterWidth", "CounterOffset", "CounterStep", "CounterError", "CounterResult"):
            self.assertForm(f, "RealEndorser", key, INT)
        self.assertEqual(len(r["CounterChar"]), 1)
        self.assertEqual(len(r["CounterFill"]), 1)
        self.assertTrue(r["AvailableStr"])
        self.assertTrue(1 <= int(self.assertForm(f, "RealEndorser", "MaxCharacters", INT)) <= 256)
        self.assertTrue(set(r["CounterChar"]) <= set(r["AvailableStr"]))

    def check_document_size(self, f):
        d = f["DocumentSize"]
        values = ints(d["Available"])
        self.assertIn(0, values, "the user's own size")
        self.assertEqual(values, sorted(values))
        self.assertFalse([v for v in values if v >= 100], "named scan areas are the user's")
        self.assertEqual(90 in values, 91 in values, "both detection entries or none")
        for v in values:
            unit = int(self.assertForm(f, "DocumentSize", f"Unit{v:02d}", INT))
            form = r"\d+\.\d\d(,\d+\.\d\d){3}$" if unit == 0 else r"\d+(,\d+){3}$"
            data = self.assertForm(f, "DocumentSize", f"Data{v:02d}", re.compile(form))
            self.assertIn(unit, (0, 1))
            self.assertGreater(float(data.split(",")[2]), 0)
        self.assertEqual(d["UnitDefault00"], d["Unit00"])
        self.assertEqual(d["DataDefault00"], d["Data00"])
        self.assertEqual(d["LangFlag"], "0", "the English page default is still to be applied")

    def check_feeder(self, f):
        adf = self.assertForm(f, "Adf", "Available", LIST)
        self.assertIn(adf, MERGE_LISTS, "a list the capability merge writes for a supported feeder kind")
        self.assertEqual(f["DoubleSide"]["Available"], MERGE_LISTS[adf][0])
        listed = [int(v) for v in adf.split(",")]
        for v in (0, 1, 2, 3, 4, 11, 12, 14):
            self.assertForm(f, "Adf", f"Base{v:02d}", INT)
            detect = self.assertForm(f, "Adf", f"DetectType{v:02d}", INT)
            df = self.assertForm(f, "Adf", f"DFType{v:02d}", INT)
            self.assertIn(detect, ("0", "1"))
            self.assertIn(df, ("0", "1"))
            if detect == "1":
                self.assertIn(v, listed, "detection only on a feeder value the device offers")
                self.assertNotEqual(v, 0, "the contact glass detects nothing")
            if df == "1":
                # Both keys on a value with pre-feed: feed codes 31 and 34; the
                # feed type alone (21 to 24) has no scan sequence.
                self.assertEqual(detect, "1", f"DFType{v:02d} without DetectType{v:02d}")
                self.assertLess(v, 10)
        self.assertEqual(f["Adf"]["Base00"], "0", "flatbed pages lie at the origin")
        self.assertIn(f["Direction"]["Available"], ("0,1,2,3", "0,1,2,3,5,6,7"))

    def check_sections_and_imprints(self, f):
        for numbering, count in (("SectionNumberSEC", 5), ("EndorserNumberEND", 5)):
            values = ints(f[numbering]["Available"])
            self.assertEqual(values, list(range(len(values))), f"[{numbering}] the values 0 to 4 in list order")
            self.assertTrue(0 < len(values) <= count)
        sections = ints(f["SectionNumberSEC"]["Available"])
        for n in sections:
            for s in ("SectionEnable", "Unit", "EdgeExtraction", "Bolding", "Smoothing", "RemoveSpeckle", "Inverse",
                      "ImageComposition", "Dither"):
                self.assertForm(f, f"{s}SEC{n}", "Current", INT)
            for s in ("Xoffset", "Yoffset", "Width", "Length"):
                self.check_area(f, f"{s}SEC{n}")
            self.check_list(f, f"UnitSEC{n}")
            self.assertLessEqual(set(self.check_list(f, f"ImageCompositionSEC{n}")), {0, 1, 2})
            self.check_list(f, f"DitherSEC{n}")
        for n in ints(f["EndorserNumberEND"]["Available"]):
            for key in ("Enable", "Current"):
                self.assertForm(f, f"EndorserEnableEND{n}", key, FLAG)
            self.assertLessEqual(set(self.check_list(f, f"SettingStatusEND{n}")), {0, 1, 2, 3})
            for v in self.check_list(f, f"SettingDateEND{n}", caption="Format{v}"):
                template = self.assertForm(f, f"SettingDateEND{n}", f"InsideFormat{v}", re.compile(r".+$"))
                self.assertTrue(date_template_ok(template), f"[SettingDateEND{n}] InsideFormat{v}: {template!r}")
            for key in ("String", "DefaultString"):
                self.assertForm(f, f"SettingStringEND{n}", key, QUOTED)
            for key in ("CountUpOffset", "CountUpStep"):
                self.assertForm(f, f"SettingCountUpEND{n}", key, INT)
            for key in ("CountDownOffset", "CountDownStep"):
                self.assertForm(f, f"SettingCountDownEND{n}", key, INT)
            for s in ("Xoffset", "Yoffset"):
                self.check_area(f, f"{s}END{n}")
                # The position relative to the image area, in its own unit.
                unit = int(self.assertForm(f, f"{s}END{n}", "DeltaUnit", INT))
                self.assertIn(unit, (0, 1, 2))
                self.assertRegex(self.assertForm(f, f"{s}END{n}", "Delta", NUMBER),
                                 r"\d+\.\d\d$" if unit == 0 else r"\d+$")
            self.check_list(f, f"UnitEND{n}")
            font = f"FontEND{n}"
            colours = self.check_list(f, font, available="AvailableColor", current=("CurrentColor", "DefaultColor"))
            for c in colours:
                rgb = ints(self.assertForm(f, font, f"ItemPalette{c:02d}", re.compile(r"\d+,\d+,\d+$")))
                self.assertLessEqual(max(rgb), 255)
            self.assertTrue(f[font]["FontType"])
            self.assertLessEqual(len(self.assertForm(f, font, "FontSize", INT)), 9)

    def check_area(self, f, section):
        unit = int(self.assertForm(f, section, "CurrentUnits", INT))
        self.assertIn(unit, (0, 1, 2))
        for key in ("Current", "Default"):
            self.assertRegex(self.assertForm(f, section, key, NUMBER), r"\d+\.\d\d$" if unit == 0 else r"\d+$",
                             f"[{section}] inches with two decimals, millimetres and pixels whole")

    def check_device_limits(self, f, lang):
        a = f["AreaRestrictionIMG"]
        for key in ("MaxBinaryWidth", "MaxBinaryLength", "MaxBinaryAdfWidth", "MaxBinaryAdfLength", "MaxGrayWidth",
                    "MaxGrayLength", "MaxGrayAdfWidth", "MaxGrayAdfLength"):
            px, mm = ints(self.assertForm(f, "AreaRestrictionIMG", key, PAIR))
            self.assertTrue(px > 0 and mm > 0, key)
        for key in ("FrameMemory", "FrameMemoryFrontBin", "FrameMemoryBackBin", "FrameMemoryFrontGray",
                    "FrameMemoryBackGray", "FrameDPI", "Xstep", "Ystep"):
            self.assertGreaterEqual(int(self.assertForm(f, "AreaRestrictionIMG", key, INT)), 0)
        self.assertEqual((a["FrameMemoryFrontBin"], a["FrameMemoryFrontGray"]), ("0", "0"))
        if a["FrameMemoryBackBin"] != "0" or a["FrameMemoryBackGray"] != "0":
            # Only the one-pass duplex feeder's both sides (feed code 3) read it.
            self.assertIn("2", f["Adf"]["Available"].split(","), "a back frame memory on a feeder of kind 2")
            self.assertIn("1", f["DoubleSide"]["Available"].split(","))
        self.assertIn(a["Boundary"], ("8", "32"))
        self.assertIn(a["GrayCalculateMode"], ("0", "1"))
        for s in ("XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"):
            self.check_area(f, s)
        # The image area fits the scan area of the feeder setting it starts with.
        adf = f["Adf"]["Current"] != "0"
        grey = f["ImageCompositionIMG"]["Current"] == "2"
        group = ("Gray" if grey else "Binary") + ("Adf" if adf else "")
        limit_w, limit_l = ints(a[f"Max{group}Width"])[1], ints(a[f"Max{group}Length"])[1]

        def mm(section):
            v = float(f[section]["Current"])
            return v * 25.4 if f[section]["CurrentUnits"] == "0" else v

        self.assertLessEqual(mm("XoffsetIMG") + mm("WidthIMG"), limit_w + 0.5)
        self.assertLessEqual(mm("YoffsetIMG") + mm("LengthIMG"), limit_l + 0.5)
        self.assertEqual(f["UnitIMG"]["Current"], f["WidthIMG"]["CurrentUnits"])
        for axis in ("XresolutionIMG", "YresolutionIMG"):
            r = f[axis]
            for group_ in ("Binary", "Gray"):
                for kind in ("Contact", "SADF", "DADF"):
                    lo, hi, step = (int(self.assertForm(f, axis, f"{k}{group_}{kind}", INT))
                                    for k in ("Min", "Max", "Step"))
                    self.assertTrue(0 < lo <= hi and step >= 1, f"[{axis}] {group_}{kind}")
            kind = "Contact" if not adf else ("SADF" if f["DoubleSide"]["Current"] == "0" else "DADF")
            prefix = "Gray" if grey else "Binary"
            lo, hi = int(r[f"Min{prefix}{kind}"]), int(r[f"Max{prefix}{kind}"])
            for key in ("Current", "Default"):
                self.assertTrue(lo <= int(self.assertForm(f, axis, key, INT)) <= hi, f"[{axis}] {key}")

    def check_rules(self, f):
        for section, word, value, text in rule_keys(f):
            where = f"[{section}] {word}{value:02d}"
            available = f[section].get("Available")
            offered = ints(available) if available else [0, 1]
            self.assertIn(value, offered, f"{where}: the digits name a value the owner offers")
            self.assertLessEqual(len(text), 4095, where)
            names = [n for n in text.split(",") if n]
            base = re.sub(r"\d$", "", section) if section[:-1] in SECTION_OWNERS else section
            if word == "DisableItem":
                self.assertTrue(names, where)
                self.assertLessEqual(len(names), 256, where)
                if section in RULE_GROUPS:
                    for n in names:
                        self.assertIn(n, IMAGE_BITS, f"{where}: {n} is an image item")
                        self.assertTrue(IMAGE_BITS[n] & RULE_GROUPS[section], f"{where}: {n} is outside the rule group")
                elif base in SECTION_OWNERS:
                    self.assertRegex(section, r"\d$", where)
                    self.assertLessEqual(set(names), SECTION_NAMES, where)
                else:
                    self.assertEqual(section, "PageTypePAG", f"{where}: no rule of this owner is evaluated")
                    self.assertEqual(names, ["BeginningSidePAG"], where)
            elif word == "ForceSet":
                self.assertEqual(len(names) % 2, 0, f"{where}: name and value pairs")
                known = FORCE_TARGETS.get(section, {"BeginningSidePAG"} if section == "PageTypePAG" else None)
                self.assertIsNotNone(known, f"{where}: no ForceSet rule of this owner is evaluated")
                for name, target_value in zip(names[0::2], names[1::2]):
                    self.assertIn(name, known, where)
                    if name in FLAG_TARGETS:
                        self.assertIn(target_value, ("0", "1"), where)
                    elif name == "BeginningSidePAG":
                        self.assertIn(target_value, ("0", "1", "2"), where)
                    else:
                        self.assertIn(target_value, f[name]["Available"].split(","), f"{where}: {name} offers it")
                if section == "PageTypePAG":
                    self.assertEqual(len(names), 2, where)
            else:
                self.assertEqual(section, "AutoSeparation", where)
                self.assertEqual(text, "DitherPattern", where)

    def test_the_rules_reach_every_rule_group_and_the_force_chain(self):
        seen = set()
        for lang, folder, base, files in templates():
            for suffix in SUFFIXES:
                for section, word, value, text in rule_keys(read(files[suffix])):
                    seen.add((re.sub(r"\d$", "", section) if section[:-1] in SECTION_OWNERS else section, word))
        for owner in RULE_GROUPS:
            self.assertIn((owner, "DisableItem"), seen, f"no DisableItem rule of group {owner}")
        for owner in SECTION_OWNERS:
            self.assertIn((owner, "DisableItem"), seen, f"no section rule of {owner}")
        for owner in FORCE_TARGETS:
            self.assertIn((owner, "ForceSet"), seen, f"the ForceSet chain lacks {owner}")
        for rule in (("PageTypePAG", "DisableItem"), ("PageTypePAG", "ForceSet"), ("AutoSeparation", "ForceEnable"),
                     ("AutoSeparation", "ForceDisable")):
            self.assertIn(rule, seen)

    def check_copy_table(self, f):
        for section, current, default in copy_table():
            self.assertIn(current, f[section], f"[{section}] {current}")
            self.assertIn(default, f[section], f"[{section}] {default}")
            # Selecting the mode copies Default to Current: nothing may change.
            self.assertEqual(f[section][current], f[section][default], f"[{section}] {current}")

    def test_vendor_ini(self):
        first = None
        for lang in LANGUAGES:
            path = os.path.join(profile_root(), lang, "Vendor.ini")
            with self.subTest(lang=lang):
                self.assertRawForm(path)
                text = open(path, "rb").read()
                self.assertEqual(text, first or text, "the same in every language folder")
                first = text
                f = read(path)
                self.assertTrue(f.sections())
                for s in f.sections():
                    self.assertRegex(s, r"[A-Z0-9-]+_*[A-Z0-9-]+_*$")
                    self.assertEqual(len(s), 24, "8 characters of vendor, 16 of product")
                    for key in ("InsideID", "VendorID"):
                        v = f[s][key]
                        self.assertEqual(len(v), 24)
                        self.assertNotIn(" ", v, "blanks are written as '_'")
                        vendor, product = v[:8].rstrip("_"), v[8:].rstrip("_")
                        self.assertTrue(vendor and product and "_" not in vendor + product)


# ------------------------------------------------------------- families

class Families(FileCase):
    def test_every_language_folder_holds_every_family(self):
        self.assertEqual(sorted(os.listdir(profile_root())), sorted(LANGUAGES))
        layout = None
        for lang in LANGUAGES:
            folder = os.path.join(profile_root(), lang)
            entries = {}
            for name in sorted(os.listdir(folder)):
                if name == "Vendor.ini":
                    continue
                if name == ICONS:
                    self.assertEqual(sorted(os.listdir(os.path.join(folder, name))),
                                     [f"ModeIcon{n:02d}.bmp" for n in range(8)], f"{lang}: the mode icons")
                    continue
                files = sorted(os.listdir(os.path.join(folder, name)))
                bases = {x[2:6] for x in files}
                self.assertEqual(len(bases), 1, f"{lang}/{name}: one family base")
                b = bases.pop()
                self.assertEqual(files, sorted(f"KS{b}{s}.ini" for s in ["RP"] + SUFFIXES),
                                 f"{lang}/{name}: the root template and the four mode templates, no history file")
                entries[name] = int(b)
            self.assertEqual(len(entries), 8, lang)
            self.assertEqual(entries, layout or entries, f"{lang}: the same families as English")
            layout = entries
        self.assertEqual(sorted(layout.values()), [1000, 2000, 2100, 3000, 4000, 5000, 6000, 7000])
        vendor = read(os.path.join(profile_root(), "English", "Vendor.ini"))
        models = {vendor[s]["InsideID"][8:].rstrip("_") for s in vendor.sections()}
        self.assertEqual(len(models), 8, "one inside id per family")

    # Values that come from the device or from the layout, not from the language.
    DEVICE_KEYS = [("Adf", "Available"), ("Adf", "Default"), ("Adf", "Current"), ("DoubleSide", "Available"),
                   ("OtherTAB", "Enable"), ("SectionTAB", "Enable"), ("AutoBinarizationIMG", "Enable"),
                   ("AutoBinarization", "Enable"), ("AutoSeparation", "Enable"), ("AutoSeparation", "Default"),
                   ("AutoSeparation", "Current"), ("DocumentSize", "Available"), ("EdgeExtraction", "Enable"),
                   ("NoiseRemoval", "Enable"), ("Smoothing", "Enable"), ("Bolding", "Enable"),
                   ("AreaRestrictionIMG", "FrameMemory"), ("AreaRestrictionIMG", "MaxBinaryWidth"),
                   ("AreaRestrictionIMG", "MaxGrayAdfLength"), ("AreaRestrictionIMG", "GrayCalculateMode"),
                   ("XresolutionIMG", "Current"), ("XresolutionIMG", "MaxBinaryContact"),
                   ("YresolutionIMG", "MinGrayDADF"), ("ImageCompositionIMG", "Available"),
                   ("ImageCompositionIMG", "Current"), ("DitherPattern", "Available"),
                   ("DitherPattern", "PatternData01"),
                   ("GammaIMG", "CurveData00"), ("SectionNumberSEC", "Available"), ("SectionNumberSEC", "Enable"),
                   ("RealEndorser", "Enable"), ("EdgeExtractionSEC0", "Enable"), ("RemoveSpeckleSEC4", "Enable")]

    def test_languages_differ_in_texts_only(self):
        by_family = {}
        for lang, folder, base, files in templates():
            for suffix in ["RP"] + SUFFIXES:
                f = read(files[suffix])
                keys = {(s, k) for s in f.sections() for k in f[s]}
                values = {(s, k): f[s][k] for s, k in self.DEVICE_KEYS if suffix != "RP"}
                ref = by_family.setdefault((folder, suffix), (lang, keys, values))
                with self.subTest(folder=folder, mode=suffix, lang=lang):
                    self.assertEqual(keys, ref[1], f"the same sections and keys as {ref[0]}")
                    self.assertEqual(values, ref[2], f"the same device values as {ref[0]}")

    def test_merged_values_are_in_place(self):
        for lang, folder, base, files in templates():
            if lang != "English":
                continue
            modes = {s: read(files[s]) for s in SUFFIXES}
            with self.subTest(folder=folder):
                sm = modes["SM"]
                feeder_value = MERGE_LISTS[sm["Adf"]["Available"]][1]
                separation = sm["AutoSeparation"]["Enable"]
                for suffix, f in modes.items():
                    self.assertEqual(f["AutoBinarization"]["Enable"], f["AutoBinarizationIMG"]["Enable"])
                    if suffix in ("OM", "FM"):
                        self.assertEqual(int(f["Adf"]["Default"]), feeder_value, "the merge's feeder value")
                    sections = ints(f["SectionNumberSEC"]["Available"])
                    for main, per in (("EdgeExtraction", "EdgeExtractionSEC"), ("NoiseRemoval", "RemoveSpeckleSEC"),
                                      ("Smoothing", "SmoothingSEC"), ("Bolding", "BoldingSEC")):
                        for n in sections:
                            self.assertEqual(f[f"{per}{n}"]["Enable"], f[main]["Enable"], f"{per}{n}")
                    if f["ImageCompositionIMG"]["Current"] == "2":
                        for s in ("AutoBinarizationIMG", "AutoBinarization", "AutoSeparation"):
                            self.assertEqual(f[s]["Current"], "0", f"{suffix}: {s} is off in grey")
                fm = modes["FM"]
                self.assertEqual(fm["AutoSeparation"]["Default"], separation, "the filing mode follows the device")
                if fm["ImageCompositionIMG"]["Current"] != "2":
                    self.assertEqual(fm["AutoSeparation"]["Current"], separation)
                self.assertEqual(sm["XresolutionIMG"]["Default"], sm["XresolutionIMG"]["Current"])

    def test_emulated_devices_are_described(self):
        vendor = read(os.path.join(profile_root(), "English", "Vendor.ini"))
        names = sorted(os.listdir(ARGS.devices))
        models = sorted(vendor[s]["InsideID"][8:].rstrip("_") for s in vendor.sections())
        described = sorted(n.rsplit(".", 1)[0] for n in names if n not in ("scsi-families.conf", "installed"))
        self.assertEqual(described, models)
        # The installed configurations are the same devices; a feeder holds a
        # finite stack there, so a scan of every sheet ends.
        for n in names:
            if n.endswith(".conf") and n != "scsi-families.conf":
                device = open(os.path.join(ARGS.devices, n), encoding="utf-8").read()
                installed = open(os.path.join(ARGS.devices, "installed", n), encoding="utf-8").read()
                self.assertTrue(installed.startswith(device), n)
                feeder = "source = flatbed" not in device
                self.assertEqual("\nsheet = " in installed, feeder, n)
        bus = open(os.path.join(ARGS.devices, "scsi-families.conf"), encoding="utf-8").read()
        for n in names:
            if n.endswith(".conf") and n != "scsi-families.conf":
                device = open(os.path.join(ARGS.devices, n), encoding="utf-8").read()
                block = device[device.index("[device"):]
                self.assertIn(block, bus, f"{n} is on the common bus")


# ------------------------------------------------------------ generator

class Generator(unittest.TestCase):
    """The generator on copies of the tables: what it refuses, and that the
    build's list of outputs is what it writes."""

    def run_generator(self, source, out, *extra):
        tool = os.path.join(repo_root(), "tools", "gen-profiles")
        return subprocess.run([sys.executable, tool, "--source", source, "--stage", os.path.join(out, "stage"),
                               "--devices", os.path.join(out, "devices"), *extra], capture_output=True, text=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kesto-gen-")
        self.source = os.path.join(self.work, "source")
        shutil.copytree(source_root(), self.source, ignore=shutil.ignore_patterns("tests", "*.md", "CMakeLists.txt"))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_the_list_of_outputs_is_what_it_writes(self):
        listed = self.run_generator(self.source, self.work, "--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "stage")), "--list writes nothing")
        r = self.run_generator(self.source, self.work)
        self.assertEqual(r.returncode, 0, r.stderr)
        written = sorted(os.path.join(d, n) for root in ("stage", "devices")
                         for d, _, names in os.walk(os.path.join(self.work, root)) for n in names)
        self.assertEqual(sorted(listed.stdout.split()), written)
        # A second run replaces the tree whole: a removed language leaves nothing behind.
        os.remove(os.path.join(self.source, "texts", "Dutch.ini"))
        r = self.run_generator(self.source, self.work)
        self.assertEqual(r.returncode, 0, r.stderr)
        profile = os.path.join(self.work, "stage", "windows", "twain_32", "kesto_v2", "Profile")
        self.assertEqual(sorted(os.listdir(profile)), sorted(l for l in LANGUAGES if l != "Dutch"))

    def test_tables_a_device_cannot_back_are_refused(self):
        cases = [
            ("KSD-2200.ini", "feeder = 2", "feeder = 8", "have scan sequences"),
            ("KSD-2200.ini", "compositions = 0,1,2", "compositions = 0,1,2,5", "binary, halftone and grey"),
            ("KSD-1100.ini", "sections = 4", "sections = 5", "at most 4 sections"),
            ("KSD-3300.ini", "sections = 0", "sections = 2", "sections exactly when"),
            ("KSD-1100.ini", "binary_resolution = 50,400,1", "binary_resolution = 50,600,1", "outside what the device"),
            ("KSD-4400.ini", "paper = 1,2,3,4,5,9,10", "paper = 1,2,6", "does not fit"),
            ("KSD-5500.ini", "frame_memory = 16777216\n", "", "class 4 reports its frame memory"),
            ("KSD-2200.ini", "image_processing = 12", "image_processing = 4", "class 1 reports image processing"),
            ("KSD-4400.ini", "feeder = 4", "feeder = 1", "class 3 reports feeder 1 as 17"),
            ("KSN-6600.ini", "endorser = 0", "endorser = 1", "no imprinter"),
            ("KSD-2250.ini", "base = 2100", "base = 2000", "share a base"),
            ("KSD-1100.ini", "max_output_pixels = 3456", "back_frame_memory = 1,1\nmax_output_pixels = 3456",
             "only on the one-pass duplex feeder"),
            ("KSD-2200.ini", "back_frame_memory = 262144,2097152", "back_frame_memory = 262144",
             "two byte counts"),
            ("KSD-1100.ini", "AutoSeparation.ForceDisable01", "AutoSeparation.ForceOff01", "not a rule key"),
            ("KSD-2200.ini", "ImageCompositionSEC{n}.", "ImageCompositionSEX{n}.", "have no [ImageCompositionSEX0]"),
        ]
        for name, old, new, message in cases:
            with self.subTest(table=name, change=new):
                path = os.path.join(self.source, "families", name)
                text = open(path, encoding="utf-8").read()
                self.assertIn(old, text)
                open(path, "w", encoding="utf-8").write(text.replace(old, new, 1))
                try:
                    r = self.run_generator(self.source, self.work, "--list")
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(message, r.stderr)
                    self.assertIn("families", r.stderr, "the message names the table")
                finally:
                    open(path, "w", encoding="utf-8").write(text)

    def test_a_caption_missing_in_english_is_refused(self):
        path = os.path.join(self.source, "texts", "English.ini")
        text = open(path, encoding="utf-8").read()
        open(path, "w", encoding="utf-8").write(text.replace("3 = Legal\n", "", 1))
        r = self.run_generator(self.source, self.work, "--list")
        self.assertEqual(r.returncode, 1)
        self.assertIn("[DocumentSize] 3", r.stderr)


# -------------------------------------------------------------- install

class Install(unittest.TestCase):
    def test_cmake_install_puts_the_tree_in_place_writable_by_its_owner(self):
        cache = open(os.path.join(ARGS.build, "CMakeCache.txt"), encoding="utf-8").read()
        install_dir = re.search(r"^KESTO_INSTALL_DIR:[A-Z]+=(.*)$", cache, re.M).group(1)
        prefix = tempfile.mkdtemp(prefix="kesto-install-")
        try:
            r = subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix, "--component", "profiles"],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            installed = os.path.join(prefix, install_dir, "windows", "twain_32", "kesto_v2", "Profile")
            staged = {}
            for dirpath, _, files in os.walk(profile_root()):
                for name in files:
                    p = os.path.join(dirpath, name)
                    staged[os.path.relpath(p, profile_root())] = open(p, "rb").read()
            found = {}
            for dirpath, dirs, files in os.walk(installed):
                for d in dirs:
                    mode = stat.S_IMODE(os.stat(os.path.join(dirpath, d)).st_mode)
                    self.assertEqual(mode, 0o755, d)
                for name in files:
                    p = os.path.join(dirpath, name)
                    mode = stat.S_IMODE(os.stat(p).st_mode)
                    self.assertEqual(mode, 0o644, f"{name}: writable by its owner, the copies keep the bits")
                    found[os.path.relpath(p, installed)] = open(p, "rb").read()
            self.assertEqual(sorted(found), sorted(staged))
            for rel, data in staged.items():
                self.assertEqual(found[rel], data, rel)
            for rel in staged:
                mode = stat.S_IMODE(os.stat(os.path.join(profile_root(), rel)).st_mode)
                self.assertTrue(mode & stat.S_IWUSR, f"{rel} in the stage tree is writable by its owner")
        finally:
            shutil.rmtree(prefix, ignore_errors=True)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--stage", required=True)
    ap.add_argument("--devices", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cmake", required=True)
    ap.add_argument("suites", nargs="*")
    ARGS, rest = ap.parse_known_args()
    loader = unittest.TestLoader()
    names = ARGS.suites or ["Forms", "Families", "Install", "Generator"]
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(globals()[n]) for n in names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
