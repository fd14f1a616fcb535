// The controller's one accessor for profile files: every read and write of a
// setting goes through it, and every failure becomes a profile code.
#pragma once

#include <mfc/afx.h>
#include <win32/profile.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Profile module codes (low 16 bits of the profile manager's status word).
namespace pfc {
constexpr std::uint32_t kModule = 0x20000;
constexpr int kNotRegistered = 0x2601;
constexpr int kRegistReadFailed = 0x2602;
constexpr int kRegistWriteFailed = 0x2603;
constexpr int kMissingKey = 0x2604;
constexpr int kWriteFailed = 0x2605;
constexpr int kNoTemplate = 0x2606;
constexpr int kRemoveFailed = 0x2607;
constexpr int kNoFile = 0x2608;
constexpr int kNoModeNumber = 0x260A;      // no mode in the list, or no number left for a new one
constexpr int kEmptyName = 0x260B;
constexpr int kAreaRefused = 0x260C;       // a scan-area name taken, missing, or a device paper size's
constexpr int kTooManyScanners = 0x260D;
constexpr int kNoItemCode = 0x260E;
constexpr int kNameTaken = 0x260F;         // a mode name taken, or the mode to rename not listed
constexpr int kNotDeletable = 0x2610;      // the mode may not be deleted
constexpr int kAreaNotDeletable = 0x2611;  // a device paper size cannot be deleted
constexpr int kReadOnly = 0x2612;

constexpr int kMissingInt = -999999;        // what an integer read of a missing key gives
constexpr const char kMissingText[] = "NO-DATA";  // what a text read of a missing key gives

// The status word an outward operation answers for a bare code.
constexpr std::uint32_t Word(int code) { return kModule | (static_cast<std::uint32_t>(code) & 0xFFFFu); }
}  // namespace pfc

class CProfileIni : public CObject {
 public:
  // value := the key read as an integer (missing: -999999); 0x2604 when missing.
  int GetInt(const char* section, const char* key, int* value, const char* file) const;
  // value := the key's decimal text times factor, truncated toward zero. The
  // text is read digit by digit, so "8.27" x 100 is exactly 827.
  int GetDouble(const char* section, const char* key, int* value, int factor, const char* file) const;
  // The key's text into buffer (size counts the terminator); when missing the
  // whole buffer is zeroed and the answer is 0x2604.
  int GetString(const char* section, const char* key, char* buffer, int size, const char* file) const;
  // Writes (null value: deletes the key). 0x2612 for a read-only file, with
  // nothing written; 0x2605 when the write fails.
  int WriteChecked(const char* section, const char* key, const char* value, const char* file) const;
  // Makes the edits in turn as one write of the file (nothing is written when
  // they leave it as it is); the same codes as WriteChecked.
  int WriteEdits(const w32::ProfileEdit* edits, std::size_t count, const char* file) const;
  // Asks the platform to write its cached copy of the file.
  int Flush(const char* file) const;

  // The writes of one step that sets many keys of a few files (the open's
  // profile making). While a batch lives on a thread, the keys this accessor
  // writes there are held and read back from what is held, and each file is
  // written once, with all its edits in their order, when the batch commits
  // (a file they leave as it is is not written at all). A write the platform
  // would refuse at once (a read-only file, a name or value it does not
  // take) is refused at once here too. Batches nest; the outermost one
  // commits. Only this accessor's reads see what is held.
  class Batch {
   public:
    Batch();
    ~Batch();  // commits what is still held
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Writes what is held: 0, or the first refused file's code, with the
    // section of that file's first edit in *section.
    int Commit(std::string* section = nullptr);

   private:
    bool m_bOuter;
  };
};

// The decimal text (optional blanks, sign, digits, fraction, exponent) times
// factor, truncated toward zero, computed exactly. Text without digits gives 0.
int PfcScaleDecimal(const char* text, int factor);
// A decimal integer as the C library's atoi reads it (blanks, sign, digits),
// independent of the locale; saturates instead of overflowing.
int PfcAtoi(const char* text);
