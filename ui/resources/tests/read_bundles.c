/* Reads the installed language resource libraries as the settings program
 * does, through LoadStringA alone, and checks them against what the program
 * relies on: every library holds exactly the ids of the English one, among
 * them the range suffix and the key captions; the second captions have the
 * forms the summary and the change notices read; no text is cut inside a
 * UTF-8 sequence. A fixture library made from a small table by the same
 * generator shows the model copies and the cut of a long text.
 *
 *   read_bundles <ui folder> <fixture folder>
 *
 * Plain C on purpose: no class library, no header of the program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct HINSTANCE__* HINSTANCE;
HINSTANCE LoadLibraryA(const char* name);
int FreeLibrary(HINSTANCE module);
int LoadStringA(HINSTANCE module, unsigned id, char* buffer, int size);
unsigned GetLastError(void);
void SetLastError(unsigned code);

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define SCANNED_IDS 65536u
#define TEXT_SIZE 4096

static int failures = 0;

static void fail(const char* library, unsigned id, const char* what, const char* text) {
  ++failures;
  if (failures <= 50) fprintf(stderr, "%s: string %u: %s%s%s%s\n", library, id, what, text ? " \"" : "",
                              text ? text : "", text ? "\"" : "");
}

/* The string, or null when the library has no such id. */
static const char* load(HINSTANCE module, unsigned id, char* buffer, int size) {
  SetLastError(0);
  int n = LoadStringA(module, id, buffer, size);
  if (n == 0 && GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND) return NULL;
  return buffer;
}

/* Whole UTF-8 sequences only (no sequence cut at the end, none malformed). */
static int valid_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > n) return 0;
    for (size_t k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return 0;
    i += len;
  }
  return 1;
}

/* Comma-separated fields, runs of commas one separator. */
static int field_count(const char* s) {
  int n = 0, in = 0;
  for (; *s; ++s) {
    if (*s == ',') {
      in = 0;
    } else if (!in) {
      in = 1;
      ++n;
    }
  }
  return n;
}

/* Every cut of the text at a buffer of size 1 .. its length + 1 is a prefix
 * of whole characters. */
static void check_cuts(const char* library, HINSTANCE module, unsigned id, const char* full) {
  size_t length = strlen(full);
  char buffer[TEXT_SIZE];
  if (!valid_utf8((const unsigned char*)full, length)) fail(library, id, "is not UTF-8", NULL);
  for (size_t size = 1; size <= length + 1 && size < TEXT_SIZE; ++size) {
    memset(buffer, 0x7F, sizeof buffer);
    int n = LoadStringA(module, id, buffer, (int)size);
    if (n < 0 || (size_t)n >= size || buffer[n] != 0 || strlen(buffer) != (size_t)n) {
      fail(library, id, "is not terminated within its buffer", NULL);
      return;
    }
    if (memcmp(buffer, full, (size_t)n) != 0 || !valid_utf8((const unsigned char*)buffer, (size_t)n) ||
        (size - 1) - (size_t)n > 3 || (size > length && (size_t)n != length)) {
      fail(library, id, "is cut inside a character or short", buffer);
      return;
    }
  }
}

/* Rows of the key caption table: caption 5872 + row, second caption 5972 + row. */
static const int kOnOffRows[] = {5, 6, 21, 22, 23, 26, 35, 36, 37, 38, 39, 42, 71, 72, 74, 75, 76};
static const int kAreaRows[] = {9, 10, 11, 12, 27, 28, 29, 30, 43, 44};
static const int kHeadingRows[] = {66, 78, 81, 88};
static const struct {
  int row, fields;
} kFieldRows[] = {{50, 4}, {89, 4}, {59, 5}, {61, 3}};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static const char* const kLibraries[] = {"QOR_ENG.dll", "QOR_GER.dll", "QOR_SPA.dll", "QOR_FRA.dll",
                                         "QOR_ITA.dll", "QOR_JPN.dll", "QOR_DUT.dll", "QOR_POR.dll"};

static HINSTANCE open_library(const char* folder, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  HINSTANCE module = LoadLibraryA(path);
  if (!module) {
    ++failures;
    fprintf(stderr, "%s: does not load\n", path);
  }
  return module;
}

static void check_bundles(const char* folder) {
  static unsigned char english[SCANNED_IDS];
  char text[TEXT_SIZE];
  for (size_t b = 0; b < COUNT(kLibraries); ++b) {
    const char* name = kLibraries[b];
    HINSTANCE module = open_library(folder, name);
    if (!module) continue;
    unsigned held = 0;
    for (unsigned id = 0; id < SCANNED_IDS; ++id) {
      const int present = load(module, id, text, sizeof text) != NULL;
      if (b == 0) english[id] = (unsigned char)present;
      if (present != english[id]) fail(name, id, present ? "is not in QOR_ENG.dll" : "is missing", NULL);
      if (present) {
        ++held;
        check_cuts(name, module, id, text);
      }
    }
    if (held == 0) fail(name, 0, "holds no strings", NULL);
    if (!load(module, 5112, text, 256) || text[0] == 0) fail(name, 5112, "(range suffix) is missing or empty", NULL);
    for (int row = 0; row < 90; ++row) {
      if (!load(module, (unsigned)(5872 + row), text, 256) || text[0] == 0)
        fail(name, (unsigned)(5872 + row), "(caption) is missing or empty", NULL);
      if (!load(module, (unsigned)(5972 + row), text, 256))
        fail(name, (unsigned)(5972 + row), "(second caption) is missing", NULL);
    }
    for (size_t i = 0; i < COUNT(kOnOffRows); ++i) {
      const unsigned id = (unsigned)(5972 + kOnOffRows[i]);
      if (load(module, id, text, 256) && field_count(text) != 2) fail(name, id, "is no \"on,off\" pair:", text);
    }
    for (size_t i = 0; i < COUNT(kFieldRows); ++i) {
      const unsigned id = (unsigned)(5972 + kFieldRows[i].row);
      if (load(module, id, text, 256) && field_count(text) != kFieldRows[i].fields)
        fail(name, id, "has the wrong number of fields:", text);
    }
    for (size_t i = 0; i < COUNT(kAreaRows); ++i) {
      const unsigned id = (unsigned)(5972 + kAreaRows[i]);
      if (load(module, id, text, 256) && text[0] != 0) fail(name, id, "(an area's second caption) is not empty:", text);
    }
    for (size_t i = 0; i < COUNT(kHeadingRows); ++i) {
      const unsigned id = (unsigned)(5972 + kHeadingRows[i]);
      if (load(module, id, text, 256) && text[0] != 0) fail(name, id, "(a heading's second caption) is not empty:", text);
    }
    FreeLibrary(module);
  }
}

/* The fixture table: 100 "Hint" model-dependent with an English model text
 * at +400 and a Japanese text; 101 a Japanese text of 100 characters (300
 * bytes); 102 not model-dependent, with an empty Japanese slot. */
static void expect(const char* library, HINSTANCE module, unsigned id, const char* wanted) {
  char text[TEXT_SIZE];
  if (!load(module, id, text, sizeof text))
    fail(library, id, "is missing", NULL);
  else if (strcmp(text, wanted) != 0)
    fail(library, id, "is not the expected text:", text);
}

static void check_fixture(const char* folder) {
  char text[TEXT_SIZE];
  HINSTANCE eng = open_library(folder, "ResFixENG.dll");
  HINSTANCE jpn = open_library(folder, "ResFixJPN.dll");
  if (!eng || !jpn) return;
  expect("ResFixENG.dll", eng, 100, "Hint");
  expect("ResFixENG.dll", eng, 300, "Hint");
  expect("ResFixENG.dll", eng, 500, "Hint for the second list");
  expect("ResFixENG.dll", eng, 700, "Hint");
  expect("ResFixJPN.dll", jpn, 100, "\xE3\x83\x92\xE3\x83\xB3\xE3\x83\x88");
  expect("ResFixJPN.dll", jpn, 300, "\xE3\x83\x92\xE3\x83\xB3\xE3\x83\x88");
  expect("ResFixJPN.dll", jpn, 500, "\xE3\x83\x92\xE3\x83\xB3\xE3\x83\x88");
  expect("ResFixJPN.dll", jpn, 700, "\xE3\x83\x92\xE3\x83\xB3\xE3\x83\x88");
  expect("ResFixJPN.dll", jpn, 102, "Only English");
  if (load(eng, 302, text, sizeof text)) fail("ResFixENG.dll", 302, "is a copy of a row that is no model row", NULL);
  if (load(eng, 200, text, sizeof text)) fail("ResFixENG.dll", 200, "exists", NULL);
  /* The 255-byte cut of the program's buffers ends on a character boundary:
   * 300 bytes of three-byte characters give 255 = 85 characters; a buffer of
   * 255 holds 84. */
  int n = LoadStringA(jpn, 101, text, 256);
  if (n != 255 || !valid_utf8((const unsigned char*)text, (size_t)n)) fail("ResFixJPN.dll", 101, "cut at 256:", text);
  n = LoadStringA(jpn, 101, text, 255);
  if (n != 252 || !valid_utf8((const unsigned char*)text, (size_t)n)) fail("ResFixJPN.dll", 101, "cut at 255:", text);
  if (load(jpn, 101, text, sizeof text)) check_cuts("ResFixJPN.dll", jpn, 101, text);
  FreeLibrary(eng);
  FreeLibrary(jpn);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_bundles <ui folder> <fixture folder>\n");
    return 2;
  }
  check_bundles(argv[1]);
  check_fixture(argv[2]);
  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures ? 1 : 0;
}
