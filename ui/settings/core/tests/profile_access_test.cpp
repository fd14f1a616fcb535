// The profile copy against the platform's own profile reads, the item
// strings and the field helpers.
#include "core_fixture.h"

#include "ini_reader.h"
#include "win32/profile.h"

#include <cfloat>
#include <cstring>
#include <string>

namespace {

using coretest::CoreTest;

// Every kind of line the copy must answer like the file, and the two the copy
// is declared to answer otherwise (names in another case, blanks around "=").
const std::string kProfile =
    "[First]\r\nA=1\r\n"
    "[Bolding]\r\nEnable=0\r\nCurrent=0\r\n"
    "[BoldingSEC0]\r\nEnable=1\r\nCurrent=1\r\n"
    "[Area]\r\nCurrentUnits=2\r\nCurrent=8.50\r\n"
    "[Area2]\r\nCurrent=7\r\nCurrentUnits=1\r\n"
    "[Values]\r\nEmpty=\r\nQuoted=\"a b\"\r\nLong=abcdefghij\r\nQuotedLong=\"abcdefghij\"\r\nStored=err\r\n"
    "Blank = 5\r\nlower=x\r\nUtf=\xC3\xA4\xC3\xB6\xC3\xBC\r\n"
    "[Last]\r\nZ=end";

struct ReadCase {
  const char* section;
  const char* key;
  DWORD size;
  const char* copy;  // the file road answers the same unless file is set
  const char* file = nullptr;
};

const ReadCase kReads[] = {
    {"First", "A", 256, "1"},                  // the first line is a header
    {"First", "Enable", 256, "dflt"},          // a key of the next section is not this one's
    {"Last", "Z", 256, "end"},                 // the last section, no line end
    {"Bolding", "Current", 256, "0"},          //
    {"BoldingSEC0", "Current", 256, "1"},      // "Bolding" stands before it
    {"BoldingSEC0", "Enable", 256, "1"},       //
    {"Area", "Current", 256, "8.50"},          // "CurrentUnits" first
    {"Area", "CurrentUnits", 256, "2"},        //
    {"Area2", "Current", 256, "7"},            // "CurrentUnits" behind
    {"Area2", "CurrentUnits", 256, "1"},       //
    {"Values", "Empty", 256, ""},              // nothing behind "="
    {"Values", "Missing", 256, "dflt"},        //
    {"Values", "Quoted", 256, "a b"},          // the quotes go
    {"Values", "Quoted", 4, "a b"},            // cut before the closing quote
    {"Values", "Long", 5, "abcd"},             // cut to size - 1
    {"Values", "QuotedLong", 5, "abcd"},       // a cut value keeps its last character
    {"Values", "QuotedLong", 11, "abcdefghij"},
    {"Values", "QuotedLong", 12, "abcdefghij"},
    {"Values", "Stored", 256, "err"},          //
    {"Values", "Utf", 4, "\xC3\xA4"},          // cut on a character boundary
    {"Values", "Utf", 1, ""},                  //
    {"Nowhere", "A", 256, "dflt"},             //
    {"Values", "Blank", 256, "dflt", "5"},     // blanks around "=": not in the copy
    {"Values", "LOWER", 256, "dflt", "x"},     // names compare with case in the copy
    {"values", "Quoted", 256, "dflt", "a b"},  //
};

class ProfileCopy : public CoreTest {};

TEST_F(ProfileCopy, AnswersEveryReadAsTheFileDoesButWhereDeclared) {
  TDialog2& d = Dialog(Profile("mode.ini", kProfile));
  for (const ReadCase& r : kReads) {
    SCOPED_TRACE(testing::Message() << r.section << "/" << r.key << " size " << r.size);
    ASSERT_TRUE(LoadProfileCache(d));
    EXPECT_EQ(Read(d, r.section, r.key, r.size), r.copy) << "the copy";
    ReleaseProfileCache(d);
    EXPECT_EQ(Read(d, r.section, r.key, r.size), r.file ? r.file : r.copy) << "the file";
    char direct[256];
    GetPrivateProfileStringA(r.section, r.key, "dflt", direct, r.size, d.ProfilePath());
    EXPECT_EQ(Read(d, r.section, r.key, r.size), std::string(direct)) << "the file road is the platform's read";
  }
}

TEST_F(ProfileCopy, ItemStringsTreatAStoredErrAsMissingOnBothRoads) {
  TDialog2& d = Dialog(Profile("mode.ini", kProfile));
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "file");
    if (copy) {
      ASSERT_TRUE(LoadProfileCache(d));
    }
    char out[64] = "junk";
    EXPECT_TRUE(d.GetItemString(out, "Bolding", "SEC0", "Curr", "ent", sizeof out));
    EXPECT_STREQ(out, "1");
    EXPECT_FALSE(d.GetItemString(out, "Values", "", "Stored", "", sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(d.GetItemString(out, "Values", nullptr, "Missing", nullptr, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(d.GetItemString(out, "Values", "", "Empty", "", sizeof out));
    EXPECT_STREQ(out, "");
    // Names of 512 characters or more are refused, not cut into another name.
    const std::string longName(600, 'K');
    std::strcpy(out, "junk");
    EXPECT_FALSE(d.GetItemString(out, "Values", "", longName.c_str(), "", sizeof out));
    EXPECT_STREQ(out, "");
    ReleaseProfileCache(d);
  }
}

TEST_F(ProfileCopy, ItemStringsAreWrittenUnderTheJoinedNames) {
  const std::string path = Profile("mode.ini", kProfile);
  TDialog2& d = Dialog(path);
  EXPECT_TRUE(d.WriteItemString("\"a text\"", "Setting", "SEC3", "ItemName", "07"));
  EXPECT_TRUE(d.WriteItemString("2", "Area", "", "CurrentUnits", ""));
  EXPECT_FALSE(d.WriteItemString("x", std::string(600, 'S').c_str(), "", "Key", ""));
  EXPECT_FALSE(d.WriteItemString("line\r\nbreak", "Area", "", "Current", "")) << "the platform refuses it";
  testini::Sections ini = testini::Read(path);
  EXPECT_EQ(ini["SettingSEC3"]["ItemName07"], "\"a text\"") << "written unchanged";
  EXPECT_EQ(ini["Area"]["CurrentUnits"], "2");
  EXPECT_EQ(ini["Area"]["Current"], "8.50");
}

// Profiles the copy refuses: each leaves no copy and no memory behind, and
// the reads go to the file.
TEST_F(ProfileCopy, IsRefusedWhereItCouldNotAnswerAsTheFile) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "[S" + std::to_string(i) + "]\r\nK=" + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;  // empty name: no file
    bool exists = true;
  } cases[] = {
      {"no file", "", false},
      {"an empty file", ""},
      {"line feeds alone", "[A]\nK=lf\n"},
      {"a carriage return alone", "[A]\r\nK=cr\rX=1\r\n"},
      {"mixed line ends", "[A]\r\nK=mixed\n[B]\r\nK=2\r\n"},
      {"2,000 sections", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root_ + "/refused.ini";
    std::remove(path.c_str());
    if (c.exists) Profile("refused.ini", c.bytes);
    TDialog2& d = Dialog(path);
    EXPECT_FALSE(LoadProfileCache(d));
    EXPECT_EQ(context_->cache.text, nullptr);
    EXPECT_EQ(context_->cache.block, 0u);
    char direct[64];
    GetPrivateProfileStringA("A", "K", "dflt", direct, sizeof direct, path.c_str());
    EXPECT_EQ(Read(d, "A", "K"), direct);
  }
  // 1,999 sections still fit, the last one included.
  many.resize(many.rfind("[S1999]"));
  TDialog2& d = Dialog(Profile("fits.ini", many));
  ASSERT_TRUE(LoadProfileCache(d));
  EXPECT_EQ(Read(d, "S1998", "K"), "1998");
  EXPECT_EQ(Read(d, "S0", "K"), "0");
  EXPECT_EQ(d.sectionIndex[1999].offset, -1);
}

TEST_F(ProfileCopy, KeepsToThePartsLimitsOnHeadersAndKeyHits) {
  const std::string name50(50, 'N'), name49(49, 'M');
  std::string text = "[" + name49 + "]\r\nK=49\r\n[" + name50 + "]\r\nK=50\r\n[Hits]\r\n";
  for (int i = 0; i < 10000; ++i) text += "Keyx=1\r\n";
  text += "Key=found\r\n[Near]\r\n";
  for (int i = 0; i < 9999; ++i) text += "Keyx=1\r\n";
  text += "Key=near\r\n";
  TDialog2& d = Dialog(Profile("limits.ini", text));
  ASSERT_TRUE(LoadProfileCache(d));
  EXPECT_EQ(Read(d, name49.c_str(), "K"), "49");
  EXPECT_EQ(Read(d, name50.c_str(), "K"), "dflt") << "a header is closed within 50 characters";
  EXPECT_EQ(Read(d, "Hits", "Key"), "dflt") << "10,000 hits without '='";
  EXPECT_EQ(Read(d, "Near", "Key"), "near");
  ReleaseProfileCache(d);
  EXPECT_EQ(Read(d, name50.c_str(), "K"), "50");
  EXPECT_EQ(Read(d, "Hits", "Key"), "found");
}

TEST_F(ProfileCopy, ServesOnlyTheDialogThatBuiltItAndIsReplacedByANewOne) {
  const std::string path = Profile("mode.ini", kProfile);
  TDialog2& builder = Dialog(path);
  TDialog2& other = Dialog(path);
  ASSERT_TRUE(LoadProfileCache(builder));
  const std::size_t withCopy = w32test::GlobalLiveCount();
  WritePrivateProfileStringA("First", "A", "changed", path.c_str());
  EXPECT_EQ(Read(builder, "First", "A"), "1") << "the copy";
  EXPECT_EQ(Read(other, "First", "A"), "changed") << "another dialog reads the file";
  ASSERT_TRUE(LoadProfileCache(builder));
  EXPECT_EQ(w32test::GlobalLiveCount(), withCopy) << "the earlier copy was released";
  EXPECT_EQ(Read(builder, "First", "A"), "changed");
  // Out of memory: no copy, the file serves.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_FALSE(LoadProfileCache(builder));
  EXPECT_EQ(context_->cache.text, nullptr);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  WritePrivateProfileStringA("First", "A", "again", path.c_str());
  EXPECT_EQ(Read(builder, "First", "A"), "again");
}

TEST(ProfileFields, PickOneFieldLikeStrtokWithoutItsSharedState) {
  struct Case {
    const char* text;
    int n;
    std::size_t size;
    const char* field;
  } cases[] = {
      {"10,20,30", 1, 64, "20"}, {"10,20,30", 3, 64, ""}, {",5", 0, 64, "5"},     {"1,,3", 1, 64, "3"},
      {"1,,3", 2, 64, ""},       {"1,2", -1, 64, ""},     {"", 0, 64, ""},        {",,,", 0, 64, ""},
      {" a , b", 1, 64, " b"},   {"123456", 0, 4, "123"}, {"12345", 0, 1, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    TDialog2::GetListField(c.text, out, c.size, c.n);
    EXPECT_STREQ(out, c.field) << c.text << " #" << c.n;
    EXPECT_EQ(out[c.size < sizeof out ? c.size : sizeof out - 1], c.size < sizeof out ? '#' : out[sizeof out - 1])
        << "nothing written past the buffer";
  }
  // A text of any length.
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += std::to_string(i) + ",";
  char out[16];
  TDialog2::GetListField(longText.c_str(), out, sizeof out, 2999);
  EXPECT_STREQ(out, "2999");
  // Splitting inside a caller's own strtok scan disturbs nothing.
  char scan[] = "a;b;c";
  char* token = std::strtok(scan, ";");
  TDialog2::GetListField("x,y", out, sizeof out, 1);
  token = std::strtok(nullptr, ";");
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token, "b");
}

TEST_F(ProfileCopy, ReadsFieldsAsNumbers) {
  TDialog2& d = Dialog(Profile("x.ini", kProfile));
  struct Case {
    const char* text;
    int n;
    float value;
  } cases[] = {{"", 0, 0.0f},        {"1.5,2", 1, 2.0f},       {"1.5,2", 0, 1.5f},   {"1.5,2", 2, 0.0f},
               {"1,,3", 1, 3.0f},     {"8.50mm,1", 0, 8.5f},    {"inf", 0, 0.0f},     {"nan", 0, 0.0f},
               {"0x10", 0, 0.0f},     {"1e60", 0, FLT_MAX},     {"-1e60", 0, -FLT_MAX}, {"x", 0, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(GetListFieldFloat(d, c.text, c.n), c.value) << c.text << " #" << c.n;
}

}  // namespace
