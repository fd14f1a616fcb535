/*
 * Exercises the Win32 registry calls of a platform layer that keeps each root key as one text hive
 * file under a scratch folder. The tests drive the Reg functions through real handles, then look
 * either at what a query answers or at the hive's raw text, and some edit, replace or lock down
 * that file themselves to play another process. The fixture's create and query helpers carry most
 * of the traffic. State that outlives a call is the hive file, the open handles and the test
 * switches for file age and write faults, which a test sets before the calls they affect and
 * resets at its end.
 */
#include "profile_fixture.h"

#include <win32.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using profile_fixture::cat;
using profile_fixture::exited_ok;
using profile_fixture::reap;
using profile_fixture::spawn;
using profile_fixture::StartGate;

// Typed as LONG, the type the Reg calls answer, so that EXPECT_EQ compares values of one signed
// type.
constexpr LONG kOk = ERROR_SUCCESS;
constexpr LONG kNotFound = ERROR_FILE_NOT_FOUND;
constexpr LONG kDenied = ERROR_ACCESS_DENIED;
constexpr LONG kBadHandle = ERROR_INVALID_HANDLE;
constexpr LONG kBadParameter = ERROR_INVALID_PARAMETER;
constexpr LONG kMoreData = ERROR_MORE_DATA;

// Four levels deep. Creating it on an empty hive makes the missing parents in the same call, which
// is why DeletingKeys can later remove Twain_V2 and the levels above it one by one.
const char kDsKey[] = "Software\\Kesto\\Twain_V2\\ds";

// Gives each test a registry folder of its own, so a test starts with no hive and what it finds in
// the files comes from its own calls.
class Registry : public profile_fixture::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    w32test::SetSetting("registry_dir", path("registry"));  // made by the first write
  }

  // Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. A
  // failure is recorded and the test goes on with whatever handle the call left, null if it set
  // none.
  HKEY create(HKEY root, const char* sub, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition),
              kOk);
    return key;
  }

  // The stored type and bytes of a value, read the way callers do: size first.
  LONG query(HKEY key, const char* name, DWORD& type, std::string& bytes) {
    DWORD size = 0;
    LONG r = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    // A missing value or a refused handle ends here with the bytes untouched, so callers must look
    // at the answer before they trust bytes left over from an earlier query.
    if (r != kOk) return r;
    bytes.assign(size, '\0');
    // Goes in as the room available and comes out as the length written; both calls must agree on
    // it. An empty binary value makes this 0 with a non-null buffer, which still has to answer
    // success.
    DWORD got = size;
    r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(bytes.data()), &got);
    EXPECT_EQ(got, size);
    return r;
  }

  // Reads the file itself and not through the Reg calls, so a test can check spelling, order and
  // kept lines that a query cannot show.
  std::string hive(const char* name) { return slurp(std::string("registry/") + name); }
};

// Builds a 100-byte binary value full of bytes that mean something in a text file: quotes, a
// backslash, a line break, an opening bracket, zeros and 0xFF. If the hive let one through
// unescaped, the round trip would come back changed.
std::vector<BYTE> scanner_record() {
  std::vector<BYTE> record(100, 0);
  std::memcpy(record.data(), "Kesto", 5);
  // Exactly 16 characters, so no terminator is copied and the text ends with its backslash at
  // offset 47; the bytes after it are the zeros from the constructor.
  std::memcpy(record.data() + 32, "KS-100 \"duplex\"\\", 16);
  record[64] = 0x0D;
  record[65] = 0x0A;
  record[66] = 0x5B;  // '['
  record[67] = 0xFF;
  // The cast keeps the low eight bits: i = 68 gives 476, stored as 220, and the last step, i = 98,
  // gives 686, stored as 174. The two bytes between steps stay zero.
  for (int i = 68; i < 100; i += 3) record[static_cast<std::size_t>(i)] = static_cast<BYTE>(i * 7);
  return record;
}

// Writes one value per case, closes the key, then reads all of them through a new handle. Text
// types must come back with exactly one closing zero, added when the caller left it out and
// cutting off what follows the first one; the other types must come back byte for byte.
TEST_F(Registry, ValuesRoundTrip) {
  using namespace std::string_literals;
  // The s suffix on the literals below matters: it keeps embedded zeros, so "ab\0cd\0"s is six
  // bytes. A plain literal turned into a string would stop at the first zero and the cut case
  // would test nothing.
  std::vector<BYTE> record = scanner_record();
  // The number 0x12345678 with its lowest byte first, written out as bytes so that the test does
  // not lean on the byte order of the machine.
  const BYTE dword_le[4] = {0x78, 0x56, 0x34, 0x12};
  struct Case {
    const char* what;
    const char* name;
    DWORD type;
    std::string data;       // as passed
    std::string expected;   // as answered
  } cases[] = {
      {"text with terminator", "InterfaceType", REG_SZ, "1\0"s, "1\0"s},
      {"text without terminator", "ProductName", REG_SZ, "KS-100"s, "KS-100\0"s},
      {"text cut at its first zero", "Cut", REG_SZ, "ab\0cd\0"s, "ab\0"s},
      {"empty text", "Empty", REG_SZ, ""s, "\0"s},
      {"text with escapes", "Path", REG_SZ, "C:\\x \"y\"\r\n\x01\xC3\x84"s, "C:\\x \"y\"\r\n\x01\xC3\x84\0"s},
      {"default value", nullptr, REG_SZ, "default"s, "default\0"s},
      {"expandable text", "Expand", REG_EXPAND_SZ, "%TEMP%\\x"s, "%TEMP%\\x\0"s},
      {"dword", "Count", REG_DWORD, std::string(reinterpret_cast<const char*>(dword_le), 4),
       std::string(reinterpret_cast<const char*>(dword_le), 4)},
      {"binary record", "ScannerInfo", REG_BINARY, std::string(record.begin(), record.end()),
       std::string(record.begin(), record.end())},
      {"empty binary", "Nothing", REG_BINARY, ""s, ""s},
      {"multi text", "List", REG_MULTI_SZ, "a\0b\0\0"s, "a\0b\0\0"s},
      {"other type", "Big", REG_DWORD_BIG_ENDIAN, "\x12\x34\x56\x78"s, "\x12\x34\x56\x78"s},
  };
  HKEY key = create(HKEY_CURRENT_USER, kDsKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The size is that of the data as listed, without the extra zero that std::string keeps behind
    // it, so "KS-100" goes in as six bytes and is answered as seven.
    EXPECT_EQ(RegSetValueEx(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                            static_cast<DWORD>(c.data.size())),
              kOk);
  }
  EXPECT_EQ(RegCloseKey(key), kOk);

  // Everything comes back through a fresh handle, from the file.
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kDsKey, 0, KEY_READ, &again), kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(query(again, c.name, type, bytes), kOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.expected);
  }
  DWORD type = 0;
  std::string bytes;
  // The default value was stored under a null name; asking with an empty name has to reach the
  // same one.
  EXPECT_EQ(query(again, "", type, bytes), kOk) << "an empty name is the default value";
  EXPECT_EQ(bytes, "default\0"s);
  RegCloseKey(again);
}

// Checks the size contract of a query. The six bytes of "abcdef" are stored without a terminator
// but count as seven when read, so a buffer of six is one byte short.
TEST_F(Registry, QueryBufferSizes) {
  HKEY key = create(HKEY_CURRENT_USER, kDsKey);
  ASSERT_EQ(RegSetValueEx(key, "ProfileName", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcdef"), 6), kOk);
  // When the buffer is too small the call answers ERROR_MORE_DATA, reports the size needed and
  // leaves the buffer alone, which the row of '#' shows. With room for nine it still reports the
  // seven bytes of the value and not the room.
  struct Case {
    DWORD size;
    LONG answer;
    DWORD size_after;
    const char* data_after;
  } cases[] = {
      {0, kMoreData, 7, "#########"}, {6, kMoreData, 7, "#########"}, {7, kOk, 7, "abcdef"}, {9, kOk, 7, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[10] = "#########";
    DWORD size = c.size;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "PROFILENAME", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size), c.answer);
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(buf, c.data_after);
  }
  DWORD size = 0;
  // Without a buffer the call is a question about size or mere existence, and both succeed, even
  // when the size pointer is null as well.
  EXPECT_EQ(RegQueryValueEx(key, "ProfileName", nullptr, nullptr, nullptr, &size), kOk);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(RegQueryValueEx(key, "ProfileName", nullptr, nullptr, nullptr, nullptr), kOk);
  BYTE b[8];
  // A buffer without a size gives the call no limit to write within, so it is refused before
  // anything is copied.
  EXPECT_EQ(RegQueryValueEx(key, "ProfileName", nullptr, nullptr, b, nullptr), kBadParameter);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueEx(key, "ProfileName", &reserved, nullptr, nullptr, &size), kBadParameter);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, nullptr, nullptr, &size), kNotFound);
  RegCloseKey(key);
}

// Names match whatever their case, while the file keeps the spelling under which a key or value
// was first stored.
TEST_F(Registry, PathsAndValueNamesIgnoreCase) {
  DWORD how = 0;
  HKEY a = create(HKEY_CURRENT_USER, "Software\\Kesto\\Twain_V2\\ds", &how);
  EXPECT_EQ(how, REG_CREATED_NEW_KEY);
  HKEY b = create(HKEY_CURRENT_USER, "SOFTWARE\\KESTO\\twain_v2\\DS", &how);
  EXPECT_EQ(how, REG_OPENED_EXISTING_KEY);
  std::vector<BYTE> record = scanner_record();
  ASSERT_EQ(RegSetValueEx(a, "ScannerInfo", 0, REG_BINARY, record.data(), 100), kOk);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(query(b, "SCANNERINFO", type, bytes), kOk);
  EXPECT_EQ(bytes, std::string(record.begin(), record.end()));

  // Setting a value under another spelling replaces it; the first spelling stays.
  ASSERT_EQ(RegSetValueEx(b, "scannerinfo", 0, REG_BINARY, record.data(), 10), kOk);
  ASSERT_EQ(query(a, "ScannerInfo", type, bytes), kOk);
  // Ten bytes through the first handle prove that the 100-byte value was replaced, not joined by a
  // second one whose name differs only in case.
  EXPECT_EQ(bytes.size(), 10u);

  // A new key below existing ones takes their stored spelling.
  HKEY c = create(HKEY_CURRENT_USER, "software\\kesto\\Twain_V2\\Information");
  // Read after the new key is made, because making it is what writes its header line.
  const std::string text = hive("HKEY_CURRENT_USER.reg");
  // The key was asked for as "software\kesto\...", yet its header must carry the capitals of the
  // parents already stored. Only the new last level takes the caller's spelling.
  EXPECT_NE(text.find("[Software\\Kesto\\Twain_V2\\Information]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ScannerInfo\"=hex:"), std::string::npos) << text;
  EXPECT_EQ(text.find("scannerinfo"), std::string::npos) << text;

  // A trailing separator names the same key.
  HKEY d = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kesto\\", 0, KEY_READ, &d), kOk);
  for (HKEY k : {a, b, c, d}) EXPECT_EQ(RegCloseKey(k), kOk);
}

TEST_F(Registry, MissingKeysAndValues) {
  // A made-up non-null value, so that the check below can tell a handle cleared on failure from
  // one that was merely left alone.
  HKEY key = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234));
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kDsKey, 0, KEY_READ, &key), kNotFound);
  EXPECT_EQ(key, nullptr);
  EXPECT_FALSE(exists("registry")) << "reads make nothing";

  key = create(HKEY_CURRENT_USER, kDsKey);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "ScannerInfo", nullptr, nullptr, nullptr, &size), kNotFound);
  // A key without a default value answers "not found" here, unlike RegQueryValue in
  // ClassesRootDefaultValues, which answers an empty text.
  EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, nullptr, &size), kNotFound) << "no default value";
  EXPECT_EQ(RegDeleteValue(key, "ScannerInfo"), kNotFound);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Kesto\\Nothing"), kNotFound);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, kDsKey, 0, KEY_READ, &key), kNotFound) << "the hives are apart";
}

// What another process wrote is read at the next call, whether it replaced
// the hive or rewrote it in place, and whether the hive read before was
// young or had settled (its times old enough to vouch for it).
TEST_F(Registry, AnotherWritersChangeIsReadAtTheNextCall) {
  using namespace std::string_literals;
  // Four combinations, because a hive kept in memory can go stale in different ways: replacing the
  // file changes its inode, while rewriting it in place keeps both inode and size and leaves only
  // the times to tell.
  struct Case {
    const char* what;
    bool settled;
    bool in_place;
  } cases[] = {
      {"replaced, young", false, false},
      {"rewritten in place, young", false, true},
      {"replaced, settled", true, false},
      {"rewritten in place, settled", true, true},
  };
  const std::string file = "registry/HKEY_CURRENT_USER.reg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = create(HKEY_CURRENT_USER, kDsKey);
    ASSERT_EQ(RegSetValueEx(key, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>("aaaa"), 5), kOk);
    if (c.settled) {
      // Modified ten seconds ago, changed (by that) a second before the
      // platform's now.
      struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
      // This sets the modification time, the second entry, and leaves the access time as it is.
      // The call itself moves the file's change time to the present, which utimensat cannot set
      // back, so AgeFileTimes has to make up for that part.
      ASSERT_EQ(::utimensat(AT_FDCWD, path(file).c_str(), times, 0), 0);
      w32test::AgeFileTimes(1000);
    }
    DWORD type = 0;
    std::string bytes;
    for (int read = 0; read < 2; ++read) {  // the second may answer from what the first read
      ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
      EXPECT_EQ(bytes, "aaaa\0"s);
    }
    std::string text = hive("HKEY_CURRENT_USER.reg");
    // The quotes belong to the search, so only the stored text can match. The replacement is also
    // six characters long, which keeps the file size the same and stops a size check from giving
    // the change away.
    const std::size_t at = text.find("\"aaaa\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "\"bbbb\"");
    if (c.in_place) {
      put(file, text);  // the same size, the same inode
    } else {
      put("registry/replacement", text);
      // A rename within one folder swaps the file in a single step and brings a new inode, as a
      // writer that replaces the hive would.
      ASSERT_EQ(::rename(path("registry/replacement").c_str(), path(file).c_str()), 0);
    }
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
    EXPECT_EQ(bytes, "bbbb\0"s);
    EXPECT_EQ(RegCloseKey(key), kOk);
    // Puts the age back so that the next case starts with a young file again.
    w32test::AgeFileTimes(0);
  }
}

// In a profile read scope the hives are read in one state too: another
// writer's change (the hive replaced behind the platform's back) is read after
// the scope, while this process's own writes are read back at once, and a
// write reads what the other writer left.
TEST_F(Registry, AProfileReadScopeReadsTheHivesInOneState) {
  using namespace std::string_literals;
  const std::string file = "registry/HKEY_CURRENT_USER.reg";
  HKEY key = create(HKEY_CURRENT_USER, kDsKey);
  ASSERT_EQ(RegSetValueEx(key, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>("aaaa"), 5), kOk);
  // Settled, so that a kept hive may answer.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path(file).c_str(), times, 0), 0);
  w32test::AgeFileTimes(1000);
  // The lambda returns nothing, as ASSERT needs. A failed assertion inside leaves only the lambda;
  // the test goes on and then fails at the next comparison.
  auto replace_behind_our_back = [&](const char* from, const char* to) {
    std::string text = hive("HKEY_CURRENT_USER.reg");
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(from), to);
    put("registry/replacement", text);
    ASSERT_EQ(::rename(path("registry/replacement").c_str(), path(file).c_str()), 0);
  };
  DWORD type = 0;
  std::string bytes;
  {
    // Lives to the closing brace. The order inside matters: the first query fixes the state that
    // later queries in the scope answer from, so it has to come before the file is replaced.
    const w32::ProfileReadScope scope;
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
    EXPECT_EQ(bytes, "aaaa\0"s);
    replace_behind_our_back("\"aaaa\"", "\"bbbb\"");
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
    EXPECT_EQ(bytes, "aaaa\0"s) << "another writer's change waits for the scope's end";
    // A write cannot build on the kept state, or it would wipe out the other writer's "bbbb". It
    // starts from the file as it now is, and the scope goes on with the result, so "Mode" changes
    // here although no one wrote it through this handle.
    ASSERT_EQ(RegSetValueEx(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), kOk);
    ASSERT_EQ(query(key, "Other", type, bytes), kOk);
    EXPECT_EQ(bytes, "x\0"s) << "this process's own write";
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
    EXPECT_EQ(bytes, "bbbb\0"s) << "the write was made on what the other writer left";
    // A second outside change after the write shows that the scope is still in force: it keeps the
    // state the write produced and shows "cccc" only once it has ended.
    replace_behind_our_back("\"bbbb\"", "\"cccc\"");
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
    EXPECT_EQ(bytes, "bbbb\0"s);
  }
  ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
  EXPECT_EQ(bytes, "cccc\0"s) << "after the scope";
  EXPECT_EQ(RegCloseKey(key), kOk);
  w32test::AgeFileTimes(0);
}

TEST_F(Registry, BadPathsAndArguments) {
  HKEY key = nullptr;
  // Two kinds of refusal: an empty level, from a leading or doubled separator, is a bad path name,
  // while a control character in a name is a bad parameter. Creating and opening must agree on
  // both.
  struct Case {
    const char* path;
    LONG answer;
  } cases[] = {
      {"\\Software", ERROR_BAD_PATHNAME},
      {"Software\\\\Kesto", ERROR_BAD_PATHNAME},
      {"Soft\nware", kBadParameter},
      {"Software\\Kesto\x01", kBadParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.answer);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &key), c.answer);
  }
  // One byte over the longest key name allowed; KeyDepthAndNameLimits shows that 255 bytes still
  // pass.
  std::string long_name(256, 'x');
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, long_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            kBadParameter);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
            kBadParameter);

  key = create(HKEY_CURRENT_USER, kDsKey);
  const BYTE four[4] = {1, 2, 3, 4};
  // A REG_DWORD must be four bytes long, so three are refused and not padded. The next call has a
  // fitting size but no data to go with it.
  EXPECT_EQ(RegSetValueEx(key, "n", 0, REG_DWORD, four, 3), kBadParameter);
  EXPECT_EQ(RegSetValueEx(key, "n", 0, REG_BINARY, nullptr, 4), kBadParameter);
  RegCloseKey(key);
}

// A key can go only when it has no sub-keys, so the tree is taken down from the leaf upwards.
// Values do not count, and neither does a handle still open on the key.
TEST_F(Registry, DeletingKeys) {
  HKEY ds = create(HKEY_CURRENT_USER, kDsKey);
  ASSERT_EQ(RegSetValueEx(ds, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), kOk);

  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Kesto"), kDenied) << "it has sub-keys";
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), kDenied) << "the hive's root";

  HKEY parent = create(HKEY_CURRENT_USER, "software\\kesto\\twain_v2");
  EXPECT_EQ(RegDeleteKey(parent, "DS"), kOk) << "values do not keep a key";
  DWORD size = 0;
  // The open handle outlives its key: it answers ERROR_KEY_DELETED, not "not found" and not "bad
  // handle", and it must still be closed by its owner.
  EXPECT_EQ(RegQueryValueEx(ds, "v", nullptr, nullptr, nullptr, &size), static_cast<LONG>(ERROR_KEY_DELETED));
  EXPECT_EQ(RegSetValueEx(ds, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            static_cast<LONG>(ERROR_KEY_DELETED));
  EXPECT_EQ(RegCloseKey(ds), kOk);
  EXPECT_EQ(RegCloseKey(parent), kOk);

  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Kesto\\Twain_V2"), kOk);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Kesto"), kOk);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kesto", 0, KEY_READ, &gone), kNotFound);
  // Removing the last child does not remove the parent, so the now empty "Software" can still be
  // opened.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &gone), kOk);
  RegCloseKey(gone);
}

// Covers handles that were never opened, handles already closed, and the rights each handle
// carries. Two handles on the same key can differ in what they allow.
TEST_F(Registry, HandlesAndAccess) {
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x7777));
  DWORD size = 0;
  HKEY out = nullptr;
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegQueryValueEx(bogus, "v", nullptr, nullptr, nullptr, &size), kBadHandle);
  EXPECT_EQ(RegSetValueEx(bogus, "v", 0, REG_DWORD, one, 4), kBadHandle);
  EXPECT_EQ(RegOpenKeyEx(bogus, "x", 0, KEY_READ, &out), kBadHandle);
  EXPECT_EQ(RegCreateKeyEx(bogus, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), kBadHandle);
  EXPECT_EQ(RegDeleteKey(bogus, "x"), kBadHandle);
  EXPECT_EQ(RegDeleteValue(bogus, "x"), kBadHandle);
  EXPECT_EQ(RegFlushKey(bogus), kBadHandle);
  EXPECT_EQ(RegCloseKey(bogus), kBadHandle);
  // Closing a predefined root succeeds but does not end it, as the flush that follows shows. An
  // ordinary handle is dead after its first close.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), kOk);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), kOk);

  HKEY key = create(HKEY_CURRENT_USER, kDsKey);
  EXPECT_EQ(RegFlushKey(key), kOk);
  EXPECT_EQ(RegCloseKey(key), kOk);
  EXPECT_EQ(RegCloseKey(key), kBadHandle) << "closed twice";
  EXPECT_EQ(RegFlushKey(key), kBadHandle);

  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kDsKey, 0, KEY_READ, &reader), kOk);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kDsKey, 0, KEY_SET_VALUE, &writer), kOk);
  EXPECT_EQ(RegSetValueEx(reader, "v", 0, REG_DWORD, one, 4), kDenied);
  // No value "v" exists yet, so this answer also shows that rights are checked before the value is
  // looked up; otherwise it would be "not found".
  EXPECT_EQ(RegDeleteValue(reader, "v"), kDenied);
  EXPECT_EQ(RegCreateKeyEx(reader, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), kDenied);
  EXPECT_EQ(RegSetValueEx(writer, "v", 0, REG_DWORD, one, 4), kOk);
  // The right to set a value does not include the right to read it. The reader's query after this
  // succeeds only because the writer has just stored "v".
  EXPECT_EQ(RegQueryValueEx(writer, "v", nullptr, nullptr, nullptr, &size), kDenied);
  EXPECT_EQ(RegQueryValueEx(reader, "v", nullptr, nullptr, nullptr, &size), kOk);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(Registry, ClassesRootDefaultValues) {
  // The settings program's registration and its removal.
  const char module[] = "/opt/kesto/ui/qor_ui,1";
  // The length passed is 0, yet the whole text is stored: for this older call it is taken from the
  // terminator. The size read back below is 23, the 22 characters and their closing zero.
  ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "Zorbel.Application\\DefaultIcon", REG_SZ, module, 0), kOk);
  char buf[64] = {};
  LONG size = sizeof buf;
  ASSERT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "zorbel.application\\defaulticon", buf, &size), kOk);
  EXPECT_STREQ(buf, module);
  EXPECT_EQ(size, static_cast<LONG>(sizeof module));
  size = 4;
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "Zorbel.Application\\DefaultIcon", buf, &size), kMoreData);
  EXPECT_EQ(size, static_cast<LONG>(sizeof module));
  size = sizeof buf;
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "Zorbel.Application", buf, &size), kOk) << "no default value: empty";
  EXPECT_STREQ(buf, "");
  // The key exists only as the parent of DefaultIcon. Its absent default reads as an empty text of
  // size 1, the terminator alone, while a key that does not exist is an error.
  EXPECT_EQ(size, 1);
  EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, "Zorbel.Nothing", buf, &size), kNotFound);

  HKEY app = nullptr, doc = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "Zorbel.Application", &app), kOk);
  EXPECT_EQ(RegDeleteKey(app, "DefaultIcon"), kOk);
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "Zorbel.Document.1", &doc), kOk);
  EXPECT_EQ(RegDeleteKey(doc, "DefaultIcon"), kNotFound);
  RegCloseKey(app);
  RegCloseKey(doc);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "Zorbel.Application"), kOk);
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "Zorbel.Application", &app), kNotFound);
  // Every call in this test went to one root, so only that root's file may exist: the hives are
  // separate files, each made when first written.
  EXPECT_TRUE(exists("registry/HKEY_CLASSES_ROOT.reg"));
  EXPECT_FALSE(exists("registry/HKEY_CURRENT_USER.reg"));

  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "", &same), kOk);
  EXPECT_EQ(same, HKEY_CLASSES_ROOT) << "an empty sub-key answers the same handle";
}

TEST_F(Registry, DamagedHiveKeepsWhatItCannotRead) {
  // The folder is otherwise made by the first registry write, and here the hive has to be there
  // before any call.
  ASSERT_EQ(::mkdir(path("registry").c_str(), 0700), 0);
  // One kind of damage each: text before any header, a number that is not hexadecimal, a name
  // whose closing quote is missing, and a header with an empty level. Sound lines stand between
  // them to show that reading goes on after each.
  put("registry/HKEY_CURRENT_USER.reg",
      "; kesto registry hive 1\n"
      "garbage before any key\n"
      "[Software\\Kesto]\n"
      "\"Good\"=dword:0000002a\n"
      "\"Bad\"=dword:xyz\n"
      "\"Unterminated=\"x\n"
      "[Software\\Kesto\\Deep\\Child]\n"
      "@=\"child\"\n"
      "[Software\\\\Broken]\n"
      "\"Lost\"=dword:00000001\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kesto", 0, KEY_ALL_ACCESS, &key), kOk);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(query(key, "Good", type, bytes), kOk);
  EXPECT_EQ(type, REG_DWORD);
  // The length is given because the text holds zeros: 0x2a is stored as 2a 00 00 00, lowest byte
  // first.
  EXPECT_EQ(bytes, std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(query(key, "Bad", type, bytes), kNotFound);
  HKEY deep = nullptr;
  EXPECT_EQ(RegOpenKeyEx(key, "deep", 0, KEY_READ, &deep), kOk) << "a parent the file left out exists";
  RegCloseKey(deep);
  ASSERT_EQ(RegOpenKeyEx(key, "deep\\child", 0, KEY_READ, &deep), kOk);
  // The value must not slide up to Deep\Child, the last sound header before the broken one, or a
  // damaged line would change a healthy key.
  EXPECT_EQ(query(deep, "Lost", type, bytes), kNotFound) << "values below a damaged header belong to no key";
  RegCloseKey(deep);

  // Adding a value rewrites the hive, and this is where unread lines could be lost. The broken
  // header and its value are searched for as one piece, so they must also stay together and in
  // order.
  ASSERT_EQ(RegSetValueEx(key, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("n"), 2), kOk);
  const std::string text = hive("HKEY_CURRENT_USER.reg");
  for (const char* kept : {"garbage before any key\n", "\"Bad\"=dword:xyz\n", "\"Unterminated=\"x\n",
                           "\"Good\"=dword:0000002a\n", "\"New\"=\"n\"\n", "@=\"child\"\n",
                           "[Software\\\\Broken]\n\"Lost\"=dword:00000001\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  RegCloseKey(key);
}

// A path of n levels: "k0\k1\...".
std::string levels(std::size_t n, const char* name = "k") {
  std::string out;
  // The digit wraps after ten levels, so with a one-letter name each level stays two bytes long
  // and a path can break the depth limit without breaking the name limit. levels(12, "x") ends in
  // "x9\x0\x1".
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '\\';
    out += name;
    out += std::to_string(i % 10);
  }
  return out;
}

TEST_F(Registry, KeyDepthAndNameLimits) {
  struct Case {
    const char* what;
    std::string sub;
    LONG answer;
  } cases[] = {
      {"512 levels", levels(512), kOk},
      {"513 levels", levels(513), kBadParameter},
      {"30,000 levels", levels(30000), kBadParameter},
      {"a name of 255 bytes", std::string(255, 'n'), kOk},
      {"a name of 256 bytes", std::string(256, 'n'), kBadParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, c.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.answer);
    // A handle must come back exactly when the call succeeds; a refused create leaves it null.
    EXPECT_EQ(key != nullptr, c.answer == kOk);
    RegCloseKey(key);
  }
  // The depth counts from the hive's root, whatever key the path starts at.
  HKEY deep = nullptr;
  // Already there, because levels(500) is the beginning of the 512-level path made by the first
  // case.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, levels(500).c_str(), 0, KEY_ALL_ACCESS, &deep), kOk);
  HKEY below = nullptr;
  // 500 levels and 12 more make 512, which is still allowed; the call with 13 reaches 513 and is
  // refused, although its own path is short.
  EXPECT_EQ(RegCreateKeyEx(deep, levels(12, "x").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
            kOk);
  RegCloseKey(below);
  EXPECT_EQ(RegCreateKeyEx(deep, levels(13, "x").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
            kBadParameter);
  // This held the closed handle of the call before, so null here means that the failed create
  // cleared it.
  EXPECT_EQ(below, nullptr);

  // Value names: up to 16,383 bytes.
  const std::string longest(16383, 'v'), too_long(16384, 'v');
  DWORD one = 1;
  EXPECT_EQ(RegSetValueEx(deep, longest.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), kOk);
  EXPECT_EQ(RegSetValueEx(deep, too_long.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            kBadParameter);
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(query(deep, longest.c_str(), type, bytes), kOk);
  RegCloseKey(deep);
}

// A hive file that breaks the limits is read as damaged: the offending keys
// are skipped (and reported), every other key and value is still there, and
// the next write keeps the skipped lines.
TEST_F(Registry, HiveBeyondTheLimitsIsReadAsDamaged) {
  ASSERT_EQ(::mkdir(path("registry").c_str(), 0700), 0);
  // One path far beyond the limit and one just past it. They start with different names, "k0" and
  // "m0", so the checks below can look for remains of each separately.
  const std::string too_deep = levels(30000), one_too_many = levels(513, "m");
  const std::string long_value = cat({"\"", std::string(16384, 'v'), "\"=dword:00000001"});
  put("registry/HKEY_CURRENT_USER.reg",
      cat({"; kesto registry hive 1\n[Software\\Kesto]\n\"Before\"=dword:00000001\n", long_value, "\n[", too_deep,
           "]\n\"Deep\"=dword:00000002\n[", one_too_many, "]\n[Software\\Kesto\\After]\n@=\"after\"\n"}));
  // Capturing has to begin before the first open, since reading the hive is what prints the
  // report.
  testing::internal::CaptureStderr();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kesto", 0, KEY_ALL_ACCESS, &key), kOk);
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(query(key, "Before", type, bytes), kOk);
  HKEY after = nullptr;
  ASSERT_EQ(RegOpenKeyEx(key, "After", 0, KEY_READ, &after), kOk);
  EXPECT_EQ(query(after, nullptr, type, bytes), kOk);
  EXPECT_EQ(bytes, std::string("after\0", 6));
  RegCloseKey(after);
  HKEY first = nullptr;
  // A skipped header must not leave its upper levels behind as keys, though a sound header does
  // create parents that the file leaves out.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "k0", 0, KEY_READ, &first), kNotFound) << "no level of a skipped key";
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "m0", 0, KEY_READ, &first), kNotFound);
  const std::string messages = testing::internal::GetCapturedStderr();
  // The count covers the two headers beyond the depth limit; the value with the overlong name sits
  // in a sound key and is not counted as a key.
  EXPECT_NE(messages.find("HKEY_CURRENT_USER.reg is damaged: 2 keys skipped"), std::string::npos) << messages;

  ASSERT_EQ(RegSetValueEx(key, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>("n"), 2), kOk);
  const std::string text = hive("HKEY_CURRENT_USER.reg");
  for (const std::string& kept : {cat({"[", too_deep, "]\n\"Deep\"=dword:00000002\n"}), cat({"[", one_too_many, "]\n"}),
                                  long_value, std::string("\"New\"=\"n\"\n")})
    EXPECT_NE(text.find(kept), std::string::npos) << kept.substr(0, 40);
  RegCloseKey(key);
}

TEST_F(Registry, DefaultFolderIsUnderTheDataRoot) {
  if (std::getenv("KESTO_REGISTRY_DIR")) GTEST_SKIP() << "registry_dir set from the environment";
  w32test::SetSetting("registry_dir", "");
  w32test::SetSetting("root", path("root"));
  // Creating a key is already a write, so the file it leaves shows which folder was chosen, with
  // no value needed.
  HKEY key = create(HKEY_CURRENT_USER, "Software\\Kesto");
  RegCloseKey(key);
  EXPECT_TRUE(exists("root/registry/HKEY_CURRENT_USER.reg"));
}

// Makes writes fail at different points and checks that setting, deleting and creating each report
// the error and leave the hive as it was, byte for byte.
TEST_F(Registry, FailedWriteChangesNothing) {
  HKEY key = create(HKEY_CURRENT_USER, kDsKey);
  ASSERT_EQ(RegSetValueEx(key, "ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 3), kOk);
  const std::string before = hive("HKEY_CURRENT_USER.reg");
  struct Case {
    int error;
    std::size_t after;
    LONG answer;
  } cases[] = {{ENOSPC, 0, ERROR_DISK_FULL}, {ENOSPC, 20, ERROR_DISK_FULL}, {EIO, 5, ERROR_WRITE_FAULT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    w32test::FailProfileWrites(c.error, c.after);
    // The new text has to differ from the stored one: setting an equal value leaves the file
    // alone, so the planted fault would not be met.
    EXPECT_EQ(RegSetValueEx(key, "ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 3), c.answer);
    EXPECT_EQ(RegDeleteValue(key, "ProductName"), c.answer);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(key, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), c.answer);
    EXPECT_EQ(sub, nullptr);
    w32test::ClearProfileWriteFaults();
    EXPECT_EQ(hive("HKEY_CURRENT_USER.reg"), before);
    // Apart from the hive only its lock file may remain; a half-written temporary file would show
    // up as a third entry.
    EXPECT_EQ(entries("registry"), (std::set<std::string>{"HKEY_CURRENT_USER.reg", ".HKEY_CURRENT_USER.reg.lock"}));
  }
  RegCloseKey(key);
}

TEST_F(Registry, ReadOnlyHiveIsNotWritten) {
  HKEY key = create(HKEY_CURRENT_USER, kDsKey);
  const std::string before = hive("HKEY_CURRENT_USER.reg");
  ASSERT_EQ(::chmod(path("registry/HKEY_CURRENT_USER.reg").c_str(), 0444), 0);
  EXPECT_EQ(RegSetValueEx(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), kDenied);
  EXPECT_EQ(hive("HKEY_CURRENT_USER.reg"), before);
  DWORD size = 0;
  // The refused value must not linger in memory either: a query finds what the file holds, which
  // is nothing.
  EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, nullptr, &size), kNotFound);
  RegCloseKey(key);

  // Creating a key that exists writes nothing: it is opened, by every call
  // that creates, in a read-only hive and in a folder that cannot be written.
  for (mode_t folder : {0700, 0500}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(::chmod(path("registry").c_str(), folder), 0);
    HKEY opened = nullptr;
    DWORD how = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\kesto\\twain_v2\\DS", 0, nullptr, 0, KEY_READ, nullptr,
                             &opened, &how),
              kOk);
    EXPECT_EQ(how, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(opened);
    EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, kDsKey, &opened), kOk);
    RegCloseKey(opened);
    EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Kesto\\New", &opened), kDenied) << "a new key needs a write";
    EXPECT_EQ(hive("HKEY_CURRENT_USER.reg"), before);
  }
  ::chmod(path("registry").c_str(), 0700);
}

// A write of the value the hive already holds leaves the file alone, and
// answers as the write under the lock would: refused for a read-only hive,
// whether or not the hive read before vouches for the file by its state;
// a value another process changed meanwhile is written again.
TEST_F(Registry, AnUnchangedValueLeavesTheHiveAlone) {
  using namespace std::string_literals;
  const std::string file = "registry/HKEY_CURRENT_USER.reg";
  struct stat before {}, after {};
  // The settled pass runs on the hive the young one left, with "Mode" already "aaaa", so there
  // even the first set is a write of an unchanged value.
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "young");
    HKEY key = create(HKEY_CURRENT_USER, kDsKey);
    ASSERT_EQ(RegSetValueEx(key, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>("aaaa"), 5), kOk);
    if (settled) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 10, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path(file).c_str(), times, 0), 0);
      w32test::AgeFileTimes(1000);
    }
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);  // the hive kept, when it has settled
    ASSERT_EQ(::stat(path(file).c_str(), &before), 0);
    EXPECT_EQ(RegSetValueEx(key, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>("aaaa"), 5), kOk);
    ASSERT_EQ(::stat(path(file).c_str(), &after), 0);
    // Replacing the file would show as a new inode and rewriting it as a new modification time. In
    // the settled pass the nanoseconds were set to 0, which a fresh write would hardly produce.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    ASSERT_EQ(::chmod(path(file).c_str(), 0444), 0);
    // The chmod has just moved the file's change time to the present, so the age is raised from
    // 1000 to 2000 to let the file count as settled once more.
    if (settled) w32test::AgeFileTimes(2000);  // the change of mode has settled too
    ASSERT_EQ(query(key, "Mode", type, bytes), kOk);
    // There is nothing to write, yet success would mislead the caller about a hive it may not
    // change. The next call alters the type, a real change, and has to get the same answer.
    EXPECT_EQ(RegSetValueEx(key, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>("aaaa"), 5), kDenied);
    EXPECT_EQ(RegSetValueEx(key, "Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>("aaaa"), 4), kDenied);
    ASSERT_EQ(::chmod(path(file).c_str(), 0600), 0);

    // Another process writes "bbbb"; writing "aaaa" again changes the file back.
    std::string text = hive("HKEY_CURRENT_USER.reg");
    const std::size_t at = text.find("\"aaaa\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "\"bbbb\"");
    put("registry/replacement", text);
    ASSERT_EQ(::rename(path("registry/replacement").c_str(), path(file).c_str()), 0);
    // The state read before still says "aaaa", so comparing with it alone would skip this write
    // and leave the other process's "bbbb" in place. The comparison has to be made against the
    // file as it is now.
    EXPECT_EQ(RegSetValueEx(key, "Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>("aaaa"), 5), kOk);
    EXPECT_NE(hive("HKEY_CURRENT_USER.reg").find("\"aaaa\""), std::string::npos);
    EXPECT_EQ(RegCloseKey(key), kOk);
    w32test::AgeFileTimes(0);
  }
}

// Several processes change the same hive file at the same time. Each change reads the file and
// writes it back, so without a lock held across both steps one process would overwrite another's
// entry and the final count would fall short.
TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 3;
  constexpr int kValues = 60;
  StartGate gate;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is copied because the loop variable moves on, while the gate is shared.
    // The child reports through its return value, which the parent checks when it reaps it.
    children.push_back(spawn([&, w] {
      gate.wait();
      HKEY shared = nullptr;
      if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Kesto\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         &shared, nullptr) != kOk)
        return false;
      bool ok = true;
      for (int j = 0; j < kValues; ++j) {
        std::string name = cat({"p", std::to_string(w), "_", std::to_string(j)});
        // Distinct for each writer and step, since kValues is below 1000: writer 2 at step 7
        // stores 2007. A value that landed under the wrong name would therefore be noticed.
        DWORD v = static_cast<DWORD>(w * 1000 + j);
        ok &= RegSetValueEx(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == kOk;
        // Each step also adds a key, spelled in capitals here and looked up in mixed case later,
        // so new headers compete with new values for the same file.
        std::string own = cat({"SOFTWARE\\KESTO\\Own", std::to_string(w), "\\", std::to_string(j)});
        HKEY k = nullptr;
        ok &= RegCreateKeyEx(HKEY_CURRENT_USER, own.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                             nullptr) == kOk;
        RegCloseKey(k);
      }
      RegCloseKey(shared);
      return ok;
    }));
  }
  // Opened once all the children exist, so that they start together and really collide, and before
  // the reaping, which would otherwise wait for children still held at the gate.
  gate.open();
  for (pid_t c : children) EXPECT_TRUE(exited_ok(reap(c)));

  HKEY shared = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\kesto\\shared", 0, KEY_READ, &shared), kOk);
  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kValues; ++j) {
      std::string name = cat({"p", std::to_string(w), "_", std::to_string(j)});
      // Set anew for each value because the call overwrites the size. All 180 values and all 180
      // keys must be there.
      DWORD v = 0, size = 4, type = 0;
      ASSERT_EQ(RegQueryValueEx(shared, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size), kOk)
          << name;
      EXPECT_EQ(v, static_cast<DWORD>(w * 1000 + j));
      std::string own = cat({"Software\\Kesto\\Own", std::to_string(w), "\\", std::to_string(j)});
      HKEY k = nullptr;
      ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, own.c_str(), 0, KEY_READ, &k), kOk) << own;
      RegCloseKey(k);
    }
  }
  RegCloseKey(shared);
}

}  // namespace
