// The software endorser's text: date templates, fixed texts and page counters.
#include "scan_sequence.h"

#include <status_words.h>

#include <win32.h>
#include <win32/system.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr const char* kFields[6] = {"yY", "mM", "dD", "hH", "uU", "sS"};
constexpr std::int32_t kCounterLimit = 99999;
// Marks a field's place in the working copy until the field is filled.
constexpr char kPlaceholder = '\x01';

int FieldOf(char c) {
  for (int f = 0; f < 6; ++f)
    if (CScanSequence::IsFieldLetter(c, kFields[f])) return f;
  return -1;
}

void CopyText(char (&field)[264], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}
}  // namespace

bool CScanSequence::IsFieldLetter(char c, const char* pair) {
  return pair != nullptr && c != '\0' && (c == pair[0] || c == pair[1]);
}

bool CScanSequence::CheckFieldRun(const std::string& tmpl, std::size_t runStart, std::size_t at, const char* pair) {
  for (std::size_t i = runStart + 1; i < at; ++i) {
    const char c = tmpl[i];
    if (c == '\\') {
      if (i + 1 < tmpl.size() && IsFieldLetter(tmpl[i + 1], pair)) return false;
    } else if (!IsFieldLetter(c, pair)) {
      return false;
    }
  }
  return true;
}

std::uint32_t CScanSequence::FormatDateText(const char* format, std::string* text) {
  if (format == nullptr || text == nullptr) return seqstatus::kMissing;
  const std::string tmpl(format);
  if (tmpl.empty()) return seqstatus::kRefused;
  std::string copy = tmpl;
  int runStart[6], runLength[6];
  std::fill(runStart, runStart + 6, -1);
  std::fill(runLength, runLength + 6, 0);
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const int f = FieldOf(tmpl[i]);
    if (f < 0) continue;
    if (i > 0 && tmpl[i - 1] == '\\') continue;  // an escaped letter stays literal
    if (runStart[f] < 0) {
      runStart[f] = static_cast<int>(i);
      runLength[f] = 1;
    } else {
      if (!CheckFieldRun(tmpl, static_cast<std::size_t>(runStart[f]), i, kFields[f])) return seqstatus::kRefused;
      ++runLength[f];
    }
    copy[i] = static_cast<char>(kPlaceholder + f);
  }
  FillDateFields(copy, runStart, runLength);
  text->clear();
  for (char c : copy) {
    if (c == '\\') continue;
    text->push_back(c >= kPlaceholder && c < kPlaceholder + 6 ? ' ' : c);
  }
  return 0;
}

void CScanSequence::FillDateFields(std::string& copy, const int runStart[6], const int runLength[6]) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int values[6] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  const char* formats[6] = {"%04d", "%d", "%d", "%02d", "%02d", "%02d"};
  for (int f = 0; f < 6; ++f) {
    if (runStart[f] < 0) continue;
    char value[16];
    std::snprintf(value, sizeof value, formats[f], values[f]);
    const int n = static_cast<int>(std::strlen(value));
    // Right-aligned: the value's last characters fill the run's places from
    // its end; places the value does not reach stay blank.
    std::vector<std::size_t> places;
    for (std::size_t i = static_cast<std::size_t>(runStart[f]);
         i < copy.size() && static_cast<int>(places.size()) < runLength[f]; ++i)
      if (copy[i] == static_cast<char>(kPlaceholder + f)) places.push_back(i);
    const int count = static_cast<int>(places.size());
    for (int k = 0; k < count && k < n; ++k) copy[places[count - 1 - k]] = value[n - 1 - k];
  }
}

std::uint32_t CScanSequence::CounterValue(bool up, std::int32_t start, std::int32_t step, int page, int side,
                                          std::int64_t* value) {
  if (value == nullptr) return seqstatus::kMissing;
  start = std::clamp(start, -kCounterLimit, kCounterLimit);
  step = std::clamp(step, -kCounterLimit, kCounterLimit);
  int n = 0;
  if (std::uint32_t rc = GetCounterSteps(page, side, &n)) return rc;
  // 64-bit: a large step count must not wrap into the valid range.
  const std::int64_t delta = static_cast<std::int64_t>(step) * n;
  *value = up ? start + delta : start - delta;
  if (*value < -kCounterLimit || *value > kCounterLimit) return seqstatus::kCounterRange;
  return 0;
}

std::uint32_t CScanSequence::MakeEndorserText(LIB_ENDORSER_ENTRY* entry) {
  if (entry == nullptr) return seqstatus::kMissing;
  std::string text;
  switch (entry->nKind) {
    case LIB_ENDORSE_DATE: {
      char tmpl[sizeof entry->szDateFormat + 1] = {};
      std::memcpy(tmpl, entry->szDateFormat, sizeof entry->szDateFormat);
      if (std::uint32_t rc = FormatDateText(tmpl, &text)) return rc;
      break;
    }
    case LIB_ENDORSE_STRING:
      text.assign(entry->szString, strnlen(entry->szString, sizeof entry->szString));
      break;
    case LIB_ENDORSE_COUNT_UP:
    case LIB_ENDORSE_COUNT_DOWN: {
      std::int64_t value = 0;
      if (std::uint32_t rc = CounterValue(entry->nKind == LIB_ENDORSE_COUNT_UP, entry->nCounterStart,
                                          entry->nCounterStep, m_nPage, m_nSide, &value))
        return rc;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
      text = buffer;
      break;
    }
    default:
      break;
  }
  CopyText(entry->Data.szText, text);
  return 0;
}

std::uint32_t CScanSequence::CheckCounters(int page, int side) {
  m_bCountersInUse = 0;
  if (m_pProcessParam == nullptr || m_pProcessParam->Front.Motion.bEndorser == 0) return 0;
  for (LIB_ENDORSER_ENTRY& e : m_pProcessParam->Front.Endorser) {
    if (e.bEnable == 0 || (e.nKind != LIB_ENDORSE_COUNT_UP && e.nKind != LIB_ENDORSE_COUNT_DOWN)) continue;
    m_bCountersInUse = 1;
    std::int64_t value = 0;
    if (std::uint32_t rc =
            CounterValue(e.nKind == LIB_ENDORSE_COUNT_UP, e.nCounterStart, e.nCounterStep, page, side, &value))
      return rc;
  }
  return 0;
}

std::uint32_t CScanSequence::DoSoftwareEndorser() {
  if (m_pProcessParam == nullptr || m_pLibrary == nullptr) return seqstatus::kMissing;
  for (LIB_ENDORSER_ENTRY& e : m_pProcessParam->Front.Endorser) {
    if (e.bEnable != 1) continue;
    if (std::uint32_t rc = MakeEndorserText(&e)) return rc;
    LIB_ENDORSER_DATA data = e.Data;
    if (e.nKind == LIB_ENDORSE_COUNT_UP || e.nKind == LIB_ENDORSE_COUNT_DOWN) {
      LIB_ENDORSER_DATA sample = e.Data;
      std::memset(sample.szText, 0, sizeof sample.szText);
      std::strcpy(sample.szText, "88888");
      LIB_ENDORSER_FONT font = e.Font, sampleFont = e.Font;
      const std::uint16_t rc = status::Code(m_pLibrary->lbFittingRightEndorser(&data, &font, &sample, &sampleFont));
      if (rc != 0) return rc;
    }
    LIB_ENDORSER_FONT font = e.Font;
    const std::uint16_t rc = status::Code(m_pLibrary->lbDoEndorser(&data, &font));
    if (rc != 0) return rc;
  }
  return 0;
}
