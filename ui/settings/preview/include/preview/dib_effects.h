// The image-effect engine: the scanner's image processing imitated on the
// preview's packed DIBs (grey through a tone table, threshold, binary
// filters, ordered dither, error diffusion, inversion, sharpening).
//
// Every effect empties the message queue after each row through the pump
// port, unless the pump is held. An abortable effect compares the request
// ticket with the one it was given after every pixel; when a newer run has
// started it hands its abort text to the abort hook, frees what it made and
// answers not completed (an image worked in place is then partly done).
#pragma once

#include "preview/dib_funcs.h"
#include "settings/preview_params.h"

#include <cstdint>
#include <functional>
#include <string>

// Empties the thread's message queue once.
class PumpPort {
 public:
  virtual ~PumpPort() = default;
  virtual void Pump() = 0;
};

// The platform's window-message layer: while a message waits (PeekMessage
// without removing), GetMessage and, unless it answered 0, TranslateMessage
// and DispatchMessage.
class MessageLayerPump : public PumpPort {
 public:
  void Pump() override;
};

// What the tone table is built from (the preview parameters' image values).
struct ToneSettings {
  int brightness = 0, contrast = 0;
  bool brightnessEnabled = false, contrastEnabled = false;
  bool gammaEnabled = false;
  int gammaNumber = 0;
  const char* curveText = nullptr;  // "n,v0,v1,..."; null or empty: the identity
};

// The 1 .. 255 value of a brightness, contrast or threshold setting of
// -100 .. 100: (254 v + 25400) / 200 + 1, truncating toward zero.
int SettingLevel(int value);

// The tone settings of the preview parameters' image part.
ToneSettings ToneSettingsOf(const PreviewParams& params);

// Builds the 256-entry tone table: the pivot curve for the model "XR880"
// (model name cut at its first "("), the linear stretch for any other.
void BuildToneTable(const std::string& modelName, const ToneSettings& settings, std::int32_t table[256]);

class TDIBEffects : public TDIBfuncs {
 public:
  // The run the canvas started last; every abortable effect compares it with
  // the ticket it was given.
  std::uint32_t ticket = 0;
  // Above 0: PumpMessages does nothing.
  std::int32_t pumpHold = 0;

  // Ports. The pump defaults to the platform's message layer; the abort hook
  // and the model name to nothing and "".
  PumpPort* pump = &messageLayer_;
  std::function<void(const char*)> abortNotice;
  std::function<std::string()> modelName;
  // The program's preview parameters (SettingsContext::preview); null
  // builds the table as with every setting disabled.
  const PreviewParams* params = nullptr;
  // Rebuilt by MakeToneTable before every grey conversion.
  std::int32_t toneTable[256] = {};

  void PumpMessages();
  void HoldPump() { ++pumpHold; }
  void ReleasePump() { --pumpHold; }

  void MakeToneTable();
  // 24 bits -> a new 8-bit grey block: g = (2R + 2G + B) / 5 through the
  // tone table. Null when the block does not pass or memory is short.
  void* effectGray(const void* dib);
  // In place: 0 where the level of value is above the pixel, else 255.
  bool effectTHR(void* dib, bool enabled, int value, std::uint32_t runTicket);
  // Kinds 4 (smoothing), then 1 (edge extraction) or else 2 (bolding), on
  // the 3 x 3 neighbourhood; a new block, or null (disabled, no filter,
  // aborted, short of memory). See docs/architecture.md for the polarity.
  void* effectBinFilter(const void* dib, bool enabled, int kind, std::uint32_t runTicket);
  // In place, pattern "mw,mh,t0,t1,...": 255 where the threshold is below
  // the pixel (at or above it when inverse), else 0.
  bool dither(void* dib, int flag, const char* pattern, bool inverse, std::uint32_t runTicket);
  // In place: error diffusion against the 8 x 8 threshold table.
  bool ft(void* dib, std::uint32_t runTicket);
  void effectInverse(void* dib);
  // 24 bits -> a new 24-bit block through the 5 x 3 kernel.
  void* effectSharpen(const void* dib);
  // A fixed zero-filled block with a zero colour table, biSizeImage set; the
  // resolutions are not stored.
  void* NewDib(int width, int height, int bits, int xResolution, int yResolution);
  // The source rectangle into the target's top rows; both 8 or 24 bits alike.
  bool CopyArea(const void* source, void* target, int x, int y, int width, int height);

 private:
  // The ticket check after a pixel: false (after the notice) once a newer
  // run has started.
  bool Current(std::uint32_t runTicket, const char* abortText);
  void* NewGrey(int width, int height);
  MessageLayerPump messageLayer_;
};

// The program's one engine, made at its first use with ticket and pump-hold
// count 0.
TDIBEffects& PreviewEffects();
