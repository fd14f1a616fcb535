// A scripted data source for the host's tests: it answers the triplets a scan
// without user interface needs with a synthetic page of known pixels, by every
// transfer mechanism, and fails or cancels where its script says. The script
// is the environment variable SCRIPT_DS (words separated by spaces):
//   pages=N        pages to deliver (default 1)
//   width=N height=N  page size in pixels (default 45 x 23)
//   failpage=N     the transfer of page N fails (TWRC_FAILURE, TWCC_OPERATIONERROR)
//   cancelpage=N   the transfer of page N answers TWRC_CANCEL
//   badstrip       memory strips claim one column too many
//   failrow=N      the memory transfer fails (TWCC_OPERATIONERROR) at the
//                  strip that would start at row N or beyond
//   vanilla        ICAP_PIXELFLAVOR answers TWPF_VANILLA (0 is white)
//   refuse=CAP     MSG_SET of capability CAP (a number) fails with TWCC_BADVALUE
//   noready        MSG_ENABLEDS sends no MSG_XFERREADY
//   dib            the native transfer hands a DIB (a Windows source's image), not a TIFF
//   cm             ICAP_UNITS is TWUN_CENTIMETERS: resolutions in dots per centimetre
//   uiscans=N      with ShowUI 1, a thread of its own plays the settings
//                  program: N scans of pages=N pages each (MSG_XFERREADY, then
//                  the next once the last page's transfer ended), then
//                  MSG_CLOSEDSREQ; 0 sends the close request at once (default 1)
//   uidelay=MS     that stand-in first waits MS milliseconds (a person in the
//                  dialog)
//   uiprogram      with ShowUI 1, a child process stands for a settings
//                  program of its own instead ("PROGRAM <pid>" in the log): it
//                  waits to be killed, and the source sends no notice at all,
//                  not even when it ends; MSG_DISABLEDS ends it
// Every triplet it receives is appended to the file SCRIPT_DS_LOG, one line
// each ("CAP SET 0x0101 2", "ENABLEDS showui=0", "NATIVE", "ENDXFER 1", ...).
#include "twain/twain.h"

#include <signal.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Script {
  int pages = 1, width = 45, height = 23, failPage = 0, cancelPage = 0, refuse = -1;
  int uiScans = 1, uiDelay = 0;
  bool badStrip = false, vanilla = false, noReady = false, cm = false, dib = false, uiProgram = false;
  int failRow = 0;
};

Script g_script;
TW_ENTRYPOINT g_entry{};
TW_IDENTITY g_self{};
TW_IDENTITY g_app{};
TW_UINT16 g_condition = TWCC_SUCCESS;
TW_UINT16 g_pixelType = TWPT_GRAY;
TW_UINT32 g_resolution = 200;  // the FIX32 item
std::string g_file;
int g_page = 1;          // the page being transferred
int g_pending = 0;
std::uint32_t g_row = 0;  // rows of the page sent by memory transfer

// The settings program's stand-in: its thread, and the pending count it
// waits on between scans.
std::thread g_interface;
std::mutex g_mutex;
std::condition_variable g_scanEnded;
bool g_disabled = false;
pid_t g_program = 0;  // uiprogram's child

void Notify(TW_UINT16 msg);

void RunInterface() {
  std::unique_lock lock(g_mutex);
  g_scanEnded.wait_for(lock, std::chrono::milliseconds(g_script.uiDelay), [] { return g_disabled; });
  for (int scan = 0; scan < g_script.uiScans && !g_disabled; ++scan) {
    g_pending = g_script.pages;
    g_page = 1;
    g_row = 0;
    lock.unlock();
    Notify(MSG_XFERREADY);
    lock.lock();
    g_scanEnded.wait(lock, [] { return g_pending == 0 || g_disabled; });
  }
  if (g_disabled) return;
  lock.unlock();
  Notify(MSG_CLOSEDSREQ);
}

void Log(const std::string& line) {
  if (const char* path = std::getenv("SCRIPT_DS_LOG")) std::ofstream(path, std::ios::app) << line << "\n";
}

void ReadScript() {
  g_script = Script{};
  std::istringstream words(std::getenv("SCRIPT_DS") ? std::getenv("SCRIPT_DS") : "");
  std::string w;
  while (words >> w) {
    std::size_t eq = w.find('=');
    std::string key = w.substr(0, eq);
    int value = eq == std::string::npos ? 1 : static_cast<int>(std::strtol(w.c_str() + eq + 1, nullptr, 0));
    if (key == "pages") g_script.pages = value;
    if (key == "width") g_script.width = value;
    if (key == "height") g_script.height = value;
    if (key == "failpage") g_script.failPage = value;
    if (key == "cancelpage") g_script.cancelPage = value;
    if (key == "badstrip") g_script.badStrip = true;
    if (key == "failrow") g_script.failRow = value;
    if (key == "vanilla") g_script.vanilla = true;
    if (key == "refuse") g_script.refuse = value;
    if (key == "noready") g_script.noReady = true;
    if (key == "cm") g_script.cm = true;
    if (key == "dib") g_script.dib = true;
    if (key == "uiscans") g_script.uiScans = value;
    if (key == "uidelay") g_script.uiDelay = value;
    if (key == "uiprogram") g_script.uiProgram = true;
  }
}

void Notify(TW_UINT16 msg) { g_entry.DSM_Entry(&g_self, &g_app, DG_CONTROL, DAT_NULL, msg, nullptr); }

void EndInterface() {
  {
    std::lock_guard lock(g_mutex);
    g_disabled = true;
  }
  g_scanEnded.notify_all();
  if (g_interface.joinable()) g_interface.join();
  if (g_program > 0) {
    ::kill(g_program, SIGKILL);
    ::waitpid(g_program, nullptr, 0);
    g_program = 0;
  }
}

TW_UINT16 Fail(TW_UINT16 cc) {
  g_condition = cc;
  return TWRC_FAILURE;
}

int Bits() { return g_pixelType == TWPT_BW ? 1 : g_pixelType == TWPT_RGB ? 24 : 8; }
std::size_t Stride() { return (static_cast<std::size_t>(g_script.width) * Bits() + 7) / 8; }

// The page's rows without padding: a pattern that differs by page, row and column.
std::vector<std::uint8_t> Pixels(int page) {
  std::vector<std::uint8_t> p(Stride() * g_script.height);
  for (int y = 0; y < g_script.height; ++y)
    for (std::size_t i = 0; i < Stride(); ++i)
      p[y * Stride() + i] = static_cast<std::uint8_t>(i * 7 + y * 13 + page * 29);
  if (Bits() == 1) {
    unsigned spare = static_cast<unsigned>(Stride() * 8 - g_script.width);
    for (int y = 0; y < g_script.height; ++y) p[(y + 1) * Stride() - 1] &= static_cast<std::uint8_t>(0xff << spare);
  }
  return p;
}

bool WriteTiff(const std::string& path, int page) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  std::uint16_t photometric = g_pixelType == TWPT_RGB ? PHOTOMETRIC_RGB
                              : g_script.vanilla        ? PHOTOMETRIC_MINISWHITE
                                                        : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, g_script.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, g_script.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, Bits() == 1 ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, Bits() == 24 ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<std::uint8_t> pixels = Pixels(page);
  for (int y = 0; y < g_script.height; ++y) TIFFWriteScanline(tif, pixels.data() + y * Stride(), y, 0);
  TIFFClose(tif);
  return true;
}

// The end of a page's transfer: the script's failure, cancel, or done.
TW_UINT16 Outcome() {
  if (g_page == g_script.failPage) return Fail(TWCC_OPERATIONERROR);
  if (g_page == g_script.cancelPage) return TWRC_CANCEL;
  return TWRC_XFERDONE;
}

TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (msg == MSG_SET) {
    auto* one = static_cast<TW_ONEVALUE*>(g_entry.DSM_MemLock(cap->hContainer));
    TW_UINT32 item = one->Item;
    TW_UINT16 type = one->ItemType;
    g_entry.DSM_MemUnlock(cap->hContainer);
    char line[64];
    std::snprintf(line, sizeof line, "CAP SET 0x%04x %u", cap->Cap, type == TWTY_FIX32 ? item & 0xffff : item);
    Log(line);
    if (cap->ConType != TWON_ONEVALUE) return Fail(TWCC_BADVALUE);
    if (cap->Cap == g_script.refuse) return Fail(TWCC_BADVALUE);
    if (cap->Cap == ICAP_PIXELTYPE) g_pixelType = static_cast<TW_UINT16>(item);
    if (cap->Cap == ICAP_XRESOLUTION) g_resolution = item;
    return TWRC_SUCCESS;
  }
  if (msg == MSG_GETCURRENT && (cap->Cap == ICAP_PIXELFLAVOR || cap->Cap == ICAP_UNITS)) {
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = g_entry.DSM_MemAllocate(sizeof(TW_ONEVALUE));
    auto* one = static_cast<TW_ONEVALUE*>(g_entry.DSM_MemLock(cap->hContainer));
    one->ItemType = TWTY_UINT16;
    if (cap->Cap == ICAP_UNITS)
      one->Item = g_script.cm ? TWUN_CENTIMETERS : TWUN_INCHES;
    else
      one->Item = g_script.vanilla ? TWPF_VANILLA : TWPF_CHOCOLATE;
    g_entry.DSM_MemUnlock(cap->hContainer);
    return TWRC_SUCCESS;
  }
  return Fail(TWCC_CAPUNSUPPORTED);
}

TW_UINT16 Image(TW_UINT16 dat, TW_MEMREF data) {
  if (dat == DAT_IMAGEINFO) {
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    *info = TW_IMAGEINFO{};
    TW_FIX32 res;
    std::memcpy(&res, &g_resolution, 4);
    if (g_script.cm) {
      auto scaled = static_cast<std::int32_t>((res.Whole + res.Frac / 65536.0) / 2.54 * 65536 + 0.5);
      res.Whole = static_cast<TW_INT16>(scaled >> 16);
      res.Frac = static_cast<TW_UINT16>(scaled & 0xffff);
    }
    info->XResolution = info->YResolution = res;
    info->ImageWidth = g_script.width;
    info->ImageLength = g_script.height;
    info->SamplesPerPixel = Bits() == 24 ? 3 : 1;
    for (int i = 0; i < info->SamplesPerPixel; ++i) info->BitsPerSample[i] = Bits() == 1 ? 1 : 8;
    info->BitsPerPixel = static_cast<TW_INT16>(Bits());
    info->PixelType = static_cast<TW_INT16>(g_pixelType);
    info->Compression = TWCP_NONE;
    return TWRC_SUCCESS;
  }
  if (dat == DAT_IMAGENATIVEXFER) {
    Log("NATIVE");
    TW_UINT16 rc = Outcome();
    if (rc != TWRC_XFERDONE) return rc;
    std::string temp = std::string(std::getenv("SCRIPT_DS_LOG")) + ".native.tif";
    WriteTiff(temp, g_page);
    std::ifstream in(temp, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(temp.c_str());
    if (g_script.dib) bytes.assign({40, 0, 0, 0, 45, 0, 0, 0, 23, 0, 0, 0, 1, 0, 8, 0});
    TW_HANDLE h = g_entry.DSM_MemAllocate(static_cast<TW_UINT32>(bytes.size()));
    std::memcpy(g_entry.DSM_MemLock(h), bytes.data(), bytes.size());
    g_entry.DSM_MemUnlock(h);
    *static_cast<TW_HANDLE*>(data) = h;
    return rc;
  }
  if (dat == DAT_IMAGEMEMXFER) {
    auto* x = static_cast<TW_IMAGEMEMXFER*>(data);
    if (g_row == 0) Log("MEMORY");
    if (g_row == 0 && (g_page == g_script.failPage || g_page == g_script.cancelPage)) return Outcome();
    if (g_script.failRow > 0 && g_row >= static_cast<TW_UINT32>(g_script.failRow)) {
      g_row = 0;
      return Fail(TWCC_OPERATIONERROR);
    }
    // Rows padded to 4 bytes, as many as the buffer holds.
    const TW_UINT32 bytesPerRow = static_cast<TW_UINT32>((Stride() + 3) / 4 * 4);
    TW_UINT32 rows = x->Memory.Length / bytesPerRow;
    if (rows == 0) return Fail(TWCC_BADVALUE);
    rows = std::min<TW_UINT32>(rows, static_cast<TW_UINT32>(g_script.height) - g_row);
    std::vector<std::uint8_t> pixels = Pixels(g_page);
    auto* out = static_cast<std::uint8_t*>(x->Memory.TheMem);
    for (TW_UINT32 r = 0; r < rows; ++r) {
      std::memcpy(out + r * bytesPerRow, pixels.data() + (g_row + r) * Stride(), Stride());
      std::memset(out + r * bytesPerRow + Stride(), 0xA5, bytesPerRow - Stride());
    }
    x->Compression = TWCP_NONE;
    x->BytesPerRow = bytesPerRow;
    x->Columns = static_cast<TW_UINT32>(g_script.width) + (g_script.badStrip ? 1 : 0);
    x->Rows = rows;
    x->XOffset = 0;
    x->YOffset = g_row;
    x->BytesWritten = rows * bytesPerRow;
    g_row += rows;
    if (g_row < static_cast<TW_UINT32>(g_script.height)) return TWRC_SUCCESS;
    g_row = 0;
    return TWRC_XFERDONE;
  }
  if (dat == DAT_IMAGEFILEXFER) {
    Log("FILE " + g_file);
    TW_UINT16 rc = Outcome();
    if (rc == TWRC_XFERDONE && !WriteTiff(g_file, g_page)) return Fail(TWCC_FILEWRITEERROR);
    return rc;
  }
  return Fail(TWCC_BADPROTOCOL);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
  if (dg == DG_IMAGE) return Image(dat, data);
  if (dg != DG_CONTROL) return Fail(TWCC_BADPROTOCOL);
  switch (dat) {
    case DAT_IDENTITY:
      if (msg == MSG_GET) {
        auto* id = static_cast<TW_IDENTITY*>(data);
        *id = TW_IDENTITY{};
        id->Version.MajorNum = 1;
        id->ProtocolMajor = 2;
        id->SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
        std::strcpy(id->Manufacturer, "Script Works");
        std::strcpy(id->ProductFamily, "Script");
        std::strcpy(id->ProductName, "Script Scanner");
        return TWRC_SUCCESS;
      }
      if (msg == MSG_OPENDS) {
        ReadScript();
        g_self = *static_cast<TW_IDENTITY*>(data);
        g_app = *origin;
        Log("OPENDS");
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) {
        EndInterface();
        Log("CLOSEDS");
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_ENTRYPOINT:
      g_entry = *static_cast<TW_ENTRYPOINT*>(data);
      return TWRC_SUCCESS;
    case DAT_STATUS:
      static_cast<TW_STATUS*>(data)->ConditionCode = g_condition;
      g_condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    case DAT_CAPABILITY:
      return Capability(msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_USERINTERFACE:
      if (msg == MSG_ENABLEDS) {
        auto* ui = static_cast<TW_USERINTERFACE*>(data);
        Log("ENABLEDS showui=" + std::to_string(ui->ShowUI));
        if (ui->ShowUI) {
          ui->ModalUI = 0;
          EndInterface();
          g_disabled = false;
          if (g_script.uiProgram) {
            g_program = ::fork();
            if (g_program == 0)
              for (;;) ::pause();
            Log("PROGRAM " + std::to_string(g_program));
          } else if (!g_script.noReady) {
            g_interface = std::thread(RunInterface);
          }
          return TWRC_SUCCESS;
        }
        g_pending = g_script.pages;
        g_page = 1;
        g_row = 0;
        if (!g_script.noReady) Notify(MSG_XFERREADY);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_DISABLEDS) {
        EndInterface();
        Log("DISABLEDS");
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_SETUPMEMXFER: {
      // Small buffers: a page comes in several strips.
      const TW_UINT32 row = static_cast<TW_UINT32>((Stride() + 3) / 4 * 4);
      *static_cast<TW_SETUPMEMXFER*>(data) = TW_SETUPMEMXFER{row, 64 * row, 7 * row};
      return TWRC_SUCCESS;
    }
    case DAT_SETUPFILEXFER:
      if (msg != MSG_SET) return Fail(TWCC_BADPROTOCOL);
      g_file = static_cast<TW_SETUPFILEXFER*>(data)->FileName;
      Log("SETUPFILEXFER format=" + std::to_string(static_cast<TW_SETUPFILEXFER*>(data)->Format));
      return TWRC_SUCCESS;
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(data);
      if (msg == MSG_ENDXFER) {
        {
          std::lock_guard lock(g_mutex);
          if (g_pending > 0) --g_pending;
          ++g_page;
          g_row = 0;
          p->Count = static_cast<TW_UINT16>(g_pending);
        }
        g_scanEnded.notify_all();
        Log("ENDXFER " + std::to_string(p->Count));
        return TWRC_SUCCESS;
      }
      if (msg == MSG_RESET) {
        {
          std::lock_guard lock(g_mutex);
          g_pending = 0;
          p->Count = 0;
        }
        g_scanEnded.notify_all();
        Log("RESET");
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}
