// The host's page files: written by the host, read back by libtiff and by an
// independent PNG reader (netpbm's pngtopnm); TIFF file images in memory
// measured and read; page file names.
#include <gtest/gtest.h>

#include "page_image.h"
#include "name_reader.h"
#include "page_readers.h"
#include "scan_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using twscan::FileKind;
using twscan::PageImage;

class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-twscan-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  static std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path dir_;
};

// A page with a pattern that tells rows, columns and bit order apart.
PageImage Pattern(std::uint16_t bits, std::uint16_t samples, bool minIsWhite, std::uint32_t width = 37,
                  std::uint32_t height = 11) {
  PageImage p;
  p.width = width;
  p.height = height;
  p.bitsPerSample = bits;
  p.samplesPerPixel = samples;
  p.minIsWhite = minIsWhite;
  p.xResolution = 200;
  p.yResolution = 100;
  p.pixels.resize(p.stride() * height);
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  if (bits == 1) {
    // Only whole pixels: the bits past the last pixel of a row are 0.
    unsigned spare = static_cast<unsigned>(p.stride() * 8 - width);
    for (std::uint32_t r = 0; r < height; ++r)
      p.pixels[(r + 1) * p.stride() - 1] &= static_cast<std::uint8_t>(0xff << spare);
  }
  return p;
}

// The fields of an 8-bit grey page with 0 black, for a file libtiff writes.
void GreyFields(TIFF* tif, const PageImage& page, std::uint16_t compression) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

// The page's samples as "0 is black" values (bilevel: 1 black, as PBM).
std::vector<int> Samples(const PageImage& p, bool pbm) {
  std::vector<int> values;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width * p.samplesPerPixel; ++x) {
      const std::uint8_t* row = p.pixels.data() + y * p.stride();
      int v = p.bitsPerSample == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
      if (p.minIsWhite) v = (p.bitsPerSample == 1 ? 1 : 255) - v;  // now 0 is black
      if (pbm) v = 1 - v;                                          // PBM: 1 is black
      values.push_back(v);
    }
  return values;
}

TEST_F(PageFiles, PngReadsBackWithAnIndependentReader) {
  struct Case {
    const char* name;
    PageImage page;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"bilevel, 0 black", Pattern(1, 1, false), "P4 37 11 1"},
      {"bilevel, 0 white", Pattern(1, 1, true), "P4 37 11 1"},
      {"grey, 0 black", Pattern(8, 1, false), "P5 37 11 255"},
      {"grey, 0 white", Pattern(8, 1, true), "P5 37 11 255"},
      {"rgb", Pattern(8, 3, false), "P6 37 11 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("page.png"), error;
    ASSERT_TRUE(twscan::WritePage(c.page, path, FileKind::kPng, &error)) << error;
    std::string header;
    std::vector<int> read = hosttest::ReadPng(path, &header);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(read, Samples(c.page, c.page.bitsPerSample == 1));
    // The resolution in pixels per metre: 200 and 100 dpi.
    std::vector<std::uint8_t> bytes = Bytes(path);
    std::string text(bytes.begin(), bytes.end());
    std::size_t phys = text.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    };
    EXPECT_EQ(be32(phys + 4), 7874u);
    EXPECT_EQ(be32(phys + 8), 3937u);
  }
}

TEST_F(PageFiles, TiffReadsBackWithLibtiffAndInMemory) {
  for (const PageImage& page : {Pattern(1, 1, true), Pattern(1, 1, false), Pattern(8, 1, false), Pattern(8, 3, false)}) {
    SCOPED_TRACE(std::to_string(page.bitsPerSample) + " bits x " + std::to_string(page.samplesPerPixel));
    std::string path = Path("page.tif"), error;
    ASSERT_TRUE(twscan::WritePage(page, path, FileKind::kTiff, &error)) << error;
    // libtiff itself, field by field.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 0, spp = 0, photometric = 0, compression = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(w, page.width);
    EXPECT_EQ(h, page.height);
    EXPECT_EQ(bps, page.bitsPerSample);
    EXPECT_EQ(spp, page.samplesPerPixel);
    EXPECT_EQ(photometric, spp == 3 ? PHOTOMETRIC_RGB : page.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_FLOAT_EQ(xres, 200);
    std::vector<std::uint8_t> line(page.stride());
    for (std::uint32_t r = 0; r < h; ++r) {
      ASSERT_GE(TIFFReadScanline(tif, line.data(), r, 0), 0);
      ASSERT_EQ(0, std::memcmp(line.data(), page.pixels.data() + r * page.stride(), line.size())) << "row " << r;
    }
    TIFFClose(tif);
    // The same bytes as a file image in memory: measured exactly, read back.
    std::vector<std::uint8_t> bytes = Bytes(path);
    EXPECT_EQ(twscan::TiffExtent(bytes.data(), bytes.size()), bytes.size());
    PageImage back;
    ASSERT_TRUE(twscan::ReadTiff(bytes.data(), bytes.size(), &back, &error)) << error;
    EXPECT_EQ(back.pixels, page.pixels);
    EXPECT_EQ(back.minIsWhite, page.minIsWhite);
    EXPECT_DOUBLE_EQ(back.yResolution, 100);
  }
}

// A page of megabytes reaches the system in writes of at most a mebibyte
// each, short writes are carried on and a full disk fails the page, and the
// file holds exactly the bytes libtiff's own writer makes of the same page
// in one write.
namespace pieces {
std::vector<std::size_t> sizes;
std::size_t most = 0;        // a stand-in's largest write: a short write past it
std::size_t room = SIZE_MAX;  // bytes the disk takes before it is full
ssize_t Write(int fd, const void* data, std::size_t bytes) {
  sizes.push_back(bytes);
  if (room == 0) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t n = std::min({bytes, most ? most : bytes, room});
  if (room != SIZE_MAX) room -= n;
  return ::write(fd, data, n);
}
}  // namespace pieces

TEST_F(PageFiles, LargePagesAreWrittenInPiecesWithTheSameBytes) {
  // A grey letter page at 300 dpi, as the host's native transfers give it.
  const PageImage page = Pattern(8, 1, false, 2550, 3300);
  const std::string reference = Path("reference.tif");
  {
    TIFF* tif = TIFFOpen(reference.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    GreyFields(tif, page, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const auto size = static_cast<tmsize_t>(page.pixels.size());
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(page.pixels.data()), size), size);
    TIFFClose(tif);
  }
  const std::vector<std::uint8_t> expected = Bytes(reference);
  ASSERT_GT(expected.size(), page.pixels.size());

  struct Case {
    const char* name;
    std::size_t most, room;
    bool written;
  };
  const Case cases[] = {
      {"plain writes", 0, SIZE_MAX, true},
      {"short writes of 300,001 bytes", 300001, SIZE_MAX, true},
      {"a disk full 5 MB in", 0, 5000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pieces::sizes.clear();
    pieces::most = c.most;
    pieces::room = c.room;
    const std::string path = Path("page.tif");
    std::string error;
    twscan::TiffPageWriter writer(pieces::Write);
    bool ok = writer.Open(page, path, &error) && writer.Write(page.bytes(), page.pixels.size(), &error) &&
              writer.Finish(&error);
    ASSERT_FALSE(pieces::sizes.empty());
    EXPECT_LE(*std::max_element(pieces::sizes.begin(), pieces::sizes.end()), twscan::kPageFilePiece);
    if (c.written) {
      ASSERT_TRUE(ok) << error;
      EXPECT_GE(pieces::sizes.size(), page.pixels.size() / twscan::kPageFilePiece);
      EXPECT_TRUE(Bytes(path) == expected);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    }
    // Nothing but the page's file (when written) is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> left =
        c.written ? std::vector<std::string>{"page.tif", "reference.tif"} : std::vector<std::string>{"reference.tif"};
    EXPECT_EQ(names, left);
    fs::remove(path);
  }
  pieces::most = 0;
  pieces::room = SIZE_MAX;
}

// A file image in memory whose rows lie uncompressed one after the other is
// read in place when the caller lets the page borrow it; any other layout
// is decoded as before. Either way the page holds the same rows.
TEST_F(PageFiles, UncompressedFileImagesAreReadInPlace) {
  const PageImage page = Pattern(8, 1, false);
  struct Layout {
    const char* what;
    std::uint32_t rowsPerStrip;
    std::uint16_t compression;
    bool reversed;  // the strips stored last first
    bool inPlace;
  } layouts[] = {
      {"one strip", 0, COMPRESSION_NONE, false, true},
      {"strips of 5 rows, in order", 5, COMPRESSION_NONE, false, true},
      {"strips of 5 rows, stored last first", 5, COMPRESSION_NONE, true, false},
      {"PackBits", 0, COMPRESSION_PACKBITS, false, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const std::string path = Path("layout.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    GreyFields(tif, page, l.compression);
    const std::uint32_t rows = l.rowsPerStrip ? l.rowsPerStrip : page.height;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    const std::uint32_t strips = (page.height + rows - 1) / rows;
    for (std::uint32_t k = 0; k < strips; ++k) {
      const std::uint32_t i = l.reversed ? strips - 1 - k : k;
      const std::uint32_t n = std::min(rows, page.height - i * rows);
      ASSERT_GE(TIFFWriteEncodedStrip(tif, i, const_cast<std::uint8_t*>(page.pixels.data() + i * rows * page.stride()),
                                      static_cast<tmsize_t>(n * page.stride())),
                0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    const std::vector<std::uint8_t> bytes = Bytes(path);
    PageImage back;
    std::string error;
    ASSERT_TRUE(twscan::ReadTiff(bytes.data(), bytes.size(), &back, &error, /*borrow=*/true)) << error;
    EXPECT_EQ(back.borrowed != nullptr, l.inPlace);
    if (back.borrowed) {
      EXPECT_GE(back.borrowed, bytes.data());
      EXPECT_LE(back.borrowed + back.byteCount(), bytes.data() + bytes.size());
    }
    ASSERT_EQ(back.byteCount(), page.pixels.size());
    EXPECT_EQ(0, std::memcmp(back.bytes(), page.pixels.data(), page.pixels.size()));
    // Written again from where it lies: the same rows.
    ASSERT_TRUE(twscan::WritePage(back, Path("again.tif"), FileKind::kTiff, &error)) << error;
    PageImage again;
    ASSERT_TRUE(twscan::ReadTiffFile(Path("again.tif"), &again, &error)) << error;
    EXPECT_EQ(again.pixels, page.pixels);
  }
}

TEST_F(PageFiles, DamagedFileImagesAreRefused) {
  std::string path = Path("page.tif"), error;
  ASSERT_TRUE(twscan::WritePage(Pattern(8, 1, false), path, FileKind::kTiff, &error)) << error;
  std::vector<std::uint8_t> bytes = Bytes(path);
  const std::size_t size = bytes.size();
  EXPECT_EQ(twscan::TiffExtent(bytes.data(), size - 1), 0u) << "a strip past the block";
  EXPECT_EQ(twscan::TiffExtent(bytes.data(), 7), 0u) << "shorter than a header";
  std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(twscan::TiffExtent(bmp.data(), bmp.size()), 0u) << "no TIFF header";
  std::vector<std::uint8_t> loop = bytes;
  // The first directory's offset pointing past the block.
  loop[4] = 0xff, loop[5] = 0xff, loop[6] = 0xff, loop[7] = 0x7f;
  EXPECT_EQ(twscan::TiffExtent(loop.data(), loop.size()), 0u);
  PageImage page;
  EXPECT_FALSE(twscan::ReadTiff(bmp.data(), bmp.size(), &page, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(twscan::WritePage(PageImage{}, Path("empty.png"), FileKind::kPng, &error));
  EXPECT_FALSE(twscan::WritePage(Pattern(8, 1, false), Path("no/such/folder/page.png"), FileKind::kPng, &error));
  EXPECT_NE(error.find("no/such/folder"), std::string::npos) << error;
  EXPECT_FALSE(twscan::WritePage(Pattern(8, 1, false), Path("no/such/folder/page.tif"), FileKind::kTiff, &error));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
}

// A page's temporary file beside it ("<page>.tmp-<pid>") is made anew for
// the page and is the user's alone (0600) while the page is written; the
// page's file then has the mode a new file gets from the umask. A temporary
// name already taken (a file, or a link to a file of the user's, that anyone
// who may write in the folder could have put there) fails the page with a
// message naming it, and is left as it is, as is the file a link points at.
TEST_F(PageFiles, TemporaryFilesAreNewAndTheUsersAloneUntilRenamed) {
  const PageImage page = Pattern(8, 1, false);
  const mode_t before = ::umask(027);
  auto modeOf = [](const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 07777u;
  };
  auto temporaryOf = [](const std::string& name) { return name + ".tmp-" + std::to_string(::getpid()); };
  const std::string tif = Path("page.tif");
  std::string error;
  {
    twscan::TiffPageWriter writer;
    ASSERT_TRUE(writer.Open(page, tif, &error)) << error;
    ASSERT_TRUE(writer.Write(page.bytes(), page.stride() * 5, &error)) << error;
    EXPECT_EQ(modeOf(temporaryOf(tif)), 0600u) << "while the page is written";
    ASSERT_TRUE(writer.Write(page.bytes() + page.stride() * 5, page.stride() * (page.height - 5), &error)) << error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
  }
  EXPECT_EQ(modeOf(tif), 0640u);
  ::umask(0);
  ASSERT_TRUE(twscan::WritePage(page, Path("page.png"), FileKind::kPng, &error)) << error;
  EXPECT_EQ(modeOf(Path("page.png")), 0666u);
  ::umask(before);

  const std::string victim = Path("victim.txt"), kept = "the user's own file\n";
  for (const char* name : {"taken.tif", "taken.png"}) {
    for (bool link : {true, false}) {
      SCOPED_TRACE(std::string(name) + (link ? " (a link)" : " (a file)"));
      std::ofstream(victim) << kept;
      const std::string path = Path(name), temporary = temporaryOf(path);
      if (link)
        fs::create_symlink(victim, temporary);
      else
        std::ofstream(temporary) << kept;
      EXPECT_FALSE(twscan::WritePage(page, path, twscan::KindOfName(name), &error));
      EXPECT_EQ(error, "cannot write " + path + ": its temporary name " + temporary + " is taken (left as it is)");
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(temporary)), link);
      EXPECT_TRUE(Bytes(victim) == Bytes(link ? victim : temporary)) << "the name in the way is as it was";
      const std::vector<std::uint8_t> bytes = Bytes(victim);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kept) << "the link was not followed";
      fs::remove(temporary);
    }
  }
}

// The descriptors of this process that hold files of the folder whose names
// are gone.
std::vector<std::string> HeldRemovedFiles(const fs::path& folder) {
  std::vector<std::string> held;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(folder.string() + "/", 0) == 0 && target.ends_with(" (deleted)")) held.push_back(target);
  }
  return held;
}

// A page written over an earlier file of its name, by each way a page file
// is made (a whole TIFF, a TIFF as its rows come, a PNG, a finished
// temporary file of the file transfer): a reader that looks at the name all
// the while finds it every time, holding the earlier file whole or the new
// page whole; afterwards the folder holds the page alone, the earlier file
// has no name left anywhere and, once the writer's letting go is awaited,
// no descriptor of this process holds it. A name the user linked elsewhere
// keeps the earlier bytes there; a link at the page's name is replaced, not
// followed; a folder at it fails the page and stays where it is.
TEST_F(PageFiles, AnEarlierFileIsReplacedWholeAndNothingOfItStaysAside) {
  const PageImage earlier = Pattern(8, 1, false, 301, 207), page = Pattern(1, 1, true, 517, 391);
  using Write = bool (*)(const PageImage&, const std::string&, std::string*);
  struct Row {
    const char* name;
    Write write;
  };
  const Row rows[] = {
      {"whole.tif", [](const PageImage& p, const std::string& path, std::string* e) {
         return twscan::WritePage(p, path, FileKind::kTiff, e);
       }},
      {"rows.tif",
       [](const PageImage& p, const std::string& path, std::string* e) {
         twscan::TiffPageWriter writer;
         const std::size_t half = p.stride() * (p.height / 2);
         return writer.Open(p, path, e) && writer.Write(p.bytes(), half, e) &&
                writer.Write(p.bytes() + half, p.stride() * p.height - half, e) && writer.Finish(e);
       }},
      {"page.png", [](const PageImage& p, const std::string& path, std::string* e) {
         return twscan::WritePage(p, path, FileKind::kPng, e);
       }},
      {"transfer.tif", [](const PageImage& p, const std::string& path, std::string* e) {
         const std::string temporary = path + ".transfer-" + std::to_string(::getpid()) + ".tif";
         if (!twscan::WritePage(p, temporary, FileKind::kTiff, e)) return false;
         return twscan::PlaceTemporary(temporary, path, e);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const std::string path = Path(row.name);
    std::string error;
    ASSERT_TRUE(row.write(earlier, path, &error)) << error;
    const std::vector<std::uint8_t> before = Bytes(path);
    const int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(::fsync(old), 0) << "the earlier file is on the disk, as a page of an earlier scan is";
    hosttest::NameReader reader(dir_.string(), {row.name});
    ASSERT_TRUE(reader.watching());
    ASSERT_TRUE(row.write(page, path, &error)) << error;
    reader.Stop();
    const std::vector<std::uint8_t> after = Bytes(path);
    EXPECT_NE(after, before);
    EXPECT_EQ(reader.seen(0).absences, 0) << "of " << reader.seen(0).looks << " looks";
    EXPECT_TRUE(reader.OnlySaw(0, {before, after})) << reader.seen(0).contents.size() << " states";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{row.name});
    struct stat st {};
    ASSERT_EQ(::fstat(old, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "the earlier file keeps a name";
    ::close(old);
    twscan::AwaitReplacedFiles();
    EXPECT_EQ(HeldRemovedFiles(dir_), std::vector<std::string>{}) << "the earlier file's space is never given back";
  }

  std::string error;
  const std::string linked = Path("linked.tif"), elsewhere = Path("elsewhere.tif");
  ASSERT_TRUE(twscan::WritePage(earlier, linked, FileKind::kTiff, &error)) << error;
  fs::create_hard_link(linked, elsewhere);
  const std::vector<std::uint8_t> kept = Bytes(linked);
  ASSERT_TRUE(twscan::WritePage(page, linked, FileKind::kTiff, &error)) << error;
  EXPECT_EQ(Bytes(elsewhere), kept);
  EXPECT_NE(Bytes(linked), kept);

  const std::string victim = Path("victim.txt"), pointer = Path("pointer.tif");
  std::ofstream(victim) << "the user's own file\n";
  fs::create_symlink(victim, pointer);
  ASSERT_TRUE(twscan::WritePage(page, pointer, FileKind::kTiff, &error)) << error;
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(pointer)));
  const std::vector<std::uint8_t> own = Bytes(victim);
  EXPECT_EQ(std::string(own.begin(), own.end()), "the user's own file\n");

  const std::string folder = Path("folder.tif");
  fs::create_directories(fs::path(folder) / "inside");
  EXPECT_FALSE(twscan::WritePage(page, folder, FileKind::kTiff, &error));
  EXPECT_EQ(error, "cannot write " + folder + ": " + std::strerror(EISDIR));
  EXPECT_TRUE(fs::is_directory(fs::path(folder) / "inside")) << "the folder stays where it was";
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + ".tmp-" + std::to_string(::getpid()))));
  twscan::AwaitReplacedFiles();
  EXPECT_EQ(HeldRemovedFiles(dir_), std::vector<std::string>{});
}

TEST(PageNames, PatternsAndExtensions) {
  struct Case {
    const char* pattern;
    int n;
    const char* name;
  };
  const std::vector<Case> names = {
      {"scan.png", 1, "scan.png"},       {"scan.png", 2, "scan-2.png"},     {"a.b/scan.tif", 3, "a.b/scan-3.tif"},
      {"page-%03d.tif", 7, "page-007.tif"}, {"p%d.png", 12, "p12.png"},    {"100%%-%d.png", 1, "100%-1.png"},
      {"dir/noext", 2, "dir/noext-2"},
  };
  for (const Case& c : names) EXPECT_EQ(twscan::PageFileName(c.pattern, c.n), c.name) << c.pattern;
  for (const char* ok : {"a.png", "a-%d.png", "a-%04d.tif", "100%%.png", "%u.png"})
    EXPECT_TRUE(twscan::ValidPattern(ok)) << ok;
  for (const char* bad : {"a-%s.png", "%d-%d.png", "a%.png", "%n.png", "%0000000d.png"})
    EXPECT_FALSE(twscan::ValidPattern(bad)) << bad;
  EXPECT_EQ(twscan::KindOfName("a.TIFF"), FileKind::kTiff);
  EXPECT_EQ(twscan::KindOfName("a.Tif"), FileKind::kTiff);
  EXPECT_EQ(twscan::KindOfName("a.png"), FileKind::kPng);
  EXPECT_EQ(twscan::KindOfName("a.bmp"), FileKind::kNone);
  EXPECT_EQ(twscan::KindOfName(".png"), FileKind::kNone);
}

}  // namespace
