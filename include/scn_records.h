// Device records exchanged between the scanner controller and the device
// interface modules through the if* functions.
//
// Little-endian, natural alignment; the sizes and offsets are part of the
// interface between separately built libraries and are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

using SCN_HANDLE = std::uint32_t;  // a movable global memory handle

constexpr int SCN_IOTYPE_SCSI = 0;
constexpr int SCN_IOTYPE_STI = 1;
constexpr int SCN_IOTYPE_NETWORK = 2;
constexpr int SCN_MAX_SCANNERS = 32;

// One scanner found by browsing.
struct SCN_INFO {
  std::int32_t nBrowsID;        // index in the controller's list
  std::int32_t nIOType;         // 0 SCSI, 1 Still Image, 2 network
  std::int32_t nInterfaceID;    // SCSI target id, STI number, or IPv4 address
  std::int32_t nAdapterID;      // SCSI host adapter number; 0 otherwise
  char szInterfaceId[128];      // STI device name or network name; empty for SCSI
  char szVenderID[16];          // display vendor name
  char szProductName[32];       // display product name
  char szInsideVenderID[16];    // vendor id as the device reports it
  char szInsideProductName[32]; // product id as the device reports it
  char szVersionInfo[32];       // product revision
};

// The device's identity and capabilities.
struct SCN_SPEC {
  char szVenderID[8];
  char szProductID[16];
  char szProductRevisionLevel[8];
  std::int32_t nAdfID;
  std::int32_t nEndorserUnit;
  std::int32_t nIpuProcessing;
  std::int32_t nImageComposition;
  std::int32_t nImageDataProcessing;
  std::int32_t nCompress;
  std::int32_t bMarkerRecognition;
  std::int32_t bSizeRecognition;
  std::int32_t nMax_X_OutputPixel;
  std::int32_t bTruID;
  std::int32_t nAvailableMemSize;
  std::int32_t nResolutionXStep;
  std::int32_t nResolutionYStep;
  std::int32_t nBasic_X_Resolution;
  std::int32_t nBasic_Y_Resolution;
  std::int32_t nMax_X_Resolution;
  std::int32_t nMax_Y_Resolution;
  std::int32_t nMin_X_Resolution;
  std::int32_t nMin_Y_Resolution;
  std::int32_t lWindowWidth;
  std::int32_t lWindowLength;
  std::uint8_t reserved[4];
};

struct SCN_GAMMA_DATA {
  std::uint8_t nGammaID;   // the table's id
  std::uint8_t GlayBit;    // grey bits: the table has 2^GlayBit entries
  std::uint8_t reserved[2];
  SCN_HANDLE GammaData;    // handle of the table's bytes; 0 when none
};

struct SCN_GAMMA {
  std::int32_t nGammaCount;  // 0 to 4
  std::uint8_t reserved[4];
  SCN_GAMMA_DATA GammaData[4];
};

struct SCN_DITHER_DATA {
  std::uint8_t nRow;
  std::uint8_t nColumn;
  std::uint8_t reserved[2];
  SCN_HANDLE DitherData;   // handle of nRow * nColumn bytes; 0 when none
};

struct SCN_DITHER {
  std::int32_t nDitherCount;  // 0 to 10
  std::uint8_t reserved[4];
  SCN_DITHER_DATA DitherData[10];
};

struct SCN_MOTION_PAGE_POSITION {
  std::int32_t nUpper;
  std::int32_t nRight;
};

struct SCN_MOTION_PAGE_FRAME {
  std::int32_t nCenterLeft;
  std::int32_t nCenterRight;
  std::int32_t nUpper;
  std::int32_t nLeft;
  std::int32_t nLower;
  std::int32_t nRight;
};

// The imprinter (hard endorser) text and counter settings.
struct SCN_MOTION_ENDORSER_DATA {
  char szText[32];          // imprinter text
  char szText2[32];         // a second copy of the text
  char szCounterChar[4];
  std::int32_t nCounterPosition;
  std::int32_t nCounterWidth;
  char szFillChar[4];
  std::int32_t nCounterOffset;
  std::int32_t nCounterStep;
  std::int32_t nCounterError;
  std::uint8_t reserved[4];
};

struct SCN_MOTION_ENDORSER {
  std::int32_t nDataSize;   // bytes of the imprinter text
  std::int32_t bCounter;
  SCN_MOTION_ENDORSER_DATA EndorserData;
};

struct SCN_MOTION {
  std::int32_t bInitiateScanner;
  std::int32_t bWhiteBalance;
  std::int32_t nDocumentPosition;
  std::int32_t nFrameSetting;
  SCN_MOTION_PAGE_POSITION PagePosition;
  SCN_MOTION_PAGE_FRAME PageFrame;
  SCN_MOTION_ENDORSER Endorser;
  std::int32_t nStamp;      // imprinter on (non-zero) or off
  std::uint8_t reserved[4];
};

struct SCN_WINDOW_IMAGE {
  std::int32_t nPaperSizeCode;
  std::int32_t nDetectMode;
  std::int32_t nXResolution;
  std::int32_t nYResolution;
  std::int32_t nUnitMesure;
  std::int32_t lXOffset;
  std::int32_t lYOffset;
  std::int32_t lWidth;
  std::int32_t lLength;
  std::int32_t nBrightness;
  std::int32_t nThreshold;
  std::int32_t nContrast;
  std::int32_t nImageComposition;
  std::int32_t nDither;
  std::int32_t bInvers;
  std::int32_t bOnBitOrder;
  std::int32_t bMirror;
  std::int32_t nGamma;
  std::int32_t nFilter;
  std::int32_t bEdgeExtraction;
  std::int32_t bBolding;
  std::int32_t bSmoothing;
  std::int32_t nNoiseRemoval;
  std::int32_t nAutoSeparation;
  std::int32_t bAutoBinarization;
  std::int32_t nAutoBinarization;
};

struct SCN_WINDOW_SECTION {
  std::int32_t bEnable;
  std::int32_t nUnit;
  std::int32_t lXOffset;
  std::int32_t lYOffset;
  std::int32_t lWidth;
  std::int32_t lLength;
  std::int32_t bEdgeExtraction;
  std::int32_t bBolding;
  std::int32_t bSmoothing;
  std::int32_t bRemoveSpeckle;
  std::int32_t bInvers;
  std::int32_t nThreshold;
  std::int32_t nImageComposition;
  std::int32_t nDither;
};

struct SCN_WINDOW_SPREAD {
  std::int32_t nSpread;
  std::int32_t nSide;
};

struct SCN_WINDOW {
  SCN_WINDOW_IMAGE Image;
  std::int32_t bSectionFlag;
  std::uint8_t reserved[4];
  SCN_WINDOW_SECTION Section[5];
  SCN_WINDOW_SPREAD Spread;
};

// The feeder settings from which the controller computes the feed code.
struct SCN_ADF_MOTION {
  std::int32_t bEnable;
  std::int32_t nDFType;
  std::int32_t nADFControl;
  std::int32_t nSide;
  std::int32_t nPreFeed;
  std::int32_t nWaitMode;
  std::int32_t nFeedMode;
  std::int32_t nDetectType;
};

struct SCN_PARAM {
  SCN_MOTION Motion;
  SCN_WINDOW Window;
  SCN_ADF_MOTION AdfMotion;
};

struct SCN_PAGE_MOTION {
  std::int32_t nPageRange;
  std::int32_t nStartPage;
  std::int32_t nEndPage;
  std::int32_t nPageNumber;
  std::int32_t nPageType;
  std::int32_t nBeginningSide;
};

struct SCN_FEED_STATUS {
  std::int32_t nPaperExistance;
  std::int32_t nAdfLiftUp;
  std::int32_t nAdfCoverOpen;
  std::int32_t nRegistExistance;
  std::int32_t nPaperJam;
  std::int32_t nDocOnContact;
};

struct SCN_FIX {
  std::int32_t Whole;
  std::int32_t Frac;
};

struct SCN_PAPER_SIZE {
  std::int32_t nASAPCode;
  std::int32_t nUnit;
  SCN_FIX Width;
  SCN_FIX Length;
  SCN_FIX XOffset;
  SCN_FIX YOffset;
  std::int32_t nBasicXResolution;
  std::int32_t nBasicYResolution;
};

struct SCN_IFC_LASTSENSE {
  std::uint32_t ErrorCode;  // translated code, or 0xFFFFFFFF when the sense was not in the table
  std::uint8_t SenseKey;
  std::uint8_t SenseCode;
  std::uint8_t SenseQualifier;
  std::uint8_t reserved;
};

// Service and tuning data of the device families that offer them, passed
// through the controller unchanged. Words are host order; the byte records
// are laid out byte for byte as the device model classes fill them.
struct SCN_SENSOR_DATA {
  std::uint32_t dwSensor[8];  // each 0 or 1
};
struct SCN_SKEW_DATA {
  std::uint32_t dwSkew[4];  // in the device's byte order
};
struct SCN_MAINTENANCE_DATA {
  std::uint8_t bData[45];
};
struct SCN_AUTOSEPARATION_DATA {
  std::uint8_t bData[35];
};
struct SCN_AUTOBINARIZATION_DATA {
  std::uint8_t bData[27];
};

static_assert(sizeof(SCN_INFO) == 272);
static_assert(offsetof(SCN_INFO, szInterfaceId) == 16);
static_assert(offsetof(SCN_INFO, szVenderID) == 144);
static_assert(offsetof(SCN_INFO, szProductName) == 160);
static_assert(offsetof(SCN_INFO, szInsideVenderID) == 192);
static_assert(offsetof(SCN_INFO, szInsideProductName) == 208);
static_assert(offsetof(SCN_INFO, szVersionInfo) == 240);
static_assert(sizeof(SCN_SPEC) == 120);
static_assert(offsetof(SCN_SPEC, nAdfID) == 32);
static_assert(offsetof(SCN_SPEC, lWindowLength) == 112);
static_assert(sizeof(SCN_GAMMA_DATA) == 8 && offsetof(SCN_GAMMA_DATA, GammaData) == 4);
static_assert(sizeof(SCN_GAMMA) == 40 && offsetof(SCN_GAMMA, GammaData) == 8);
static_assert(sizeof(SCN_DITHER_DATA) == 8 && offsetof(SCN_DITHER_DATA, DitherData) == 4);
static_assert(sizeof(SCN_DITHER) == 88 && offsetof(SCN_DITHER, DitherData) == 8);
static_assert(sizeof(SCN_MOTION_ENDORSER_DATA) == 96);
static_assert(offsetof(SCN_MOTION_ENDORSER_DATA, szCounterChar) == 64);
static_assert(offsetof(SCN_MOTION_ENDORSER_DATA, szFillChar) == 76);
static_assert(offsetof(SCN_MOTION_ENDORSER_DATA, nCounterError) == 88);
static_assert(sizeof(SCN_MOTION_ENDORSER) == 104);
static_assert(sizeof(SCN_MOTION) == 160);
static_assert(offsetof(SCN_MOTION, PagePosition) == 16);
static_assert(offsetof(SCN_MOTION, PageFrame) == 24);
static_assert(offsetof(SCN_MOTION, Endorser) == 48);
static_assert(offsetof(SCN_MOTION, nStamp) == 152);
static_assert(sizeof(SCN_WINDOW_IMAGE) == 104);
static_assert(sizeof(SCN_WINDOW_SECTION) == 56);
static_assert(sizeof(SCN_WINDOW_SPREAD) == 8);
static_assert(sizeof(SCN_WINDOW) == 400);
static_assert(offsetof(SCN_WINDOW, bSectionFlag) == 104);
static_assert(offsetof(SCN_WINDOW, Section) == 112);
static_assert(offsetof(SCN_WINDOW, Spread) == 392);
static_assert(sizeof(SCN_ADF_MOTION) == 32);
static_assert(sizeof(SCN_PARAM) == 592);
static_assert(offsetof(SCN_PARAM, Window) == 160);
static_assert(offsetof(SCN_PARAM, AdfMotion) == 560);
static_assert(sizeof(SCN_PAGE_MOTION) == 24);
static_assert(sizeof(SCN_FEED_STATUS) == 24);
static_assert(sizeof(SCN_FIX) == 8);
static_assert(sizeof(SCN_PAPER_SIZE) == 48);
static_assert(offsetof(SCN_PAPER_SIZE, Width) == 8);
static_assert(offsetof(SCN_PAPER_SIZE, nBasicXResolution) == 40);
static_assert(sizeof(SCN_IFC_LASTSENSE) == 8);
static_assert(sizeof(SCN_SENSOR_DATA) == 32);
static_assert(sizeof(SCN_SKEW_DATA) == 16);
static_assert(sizeof(SCN_MAINTENANCE_DATA) == 45);
static_assert(sizeof(SCN_AUTOSEPARATION_DATA) == 35);
static_assert(sizeof(SCN_AUTOBINARIZATION_DATA) == 27);
static_assert(offsetof(SCN_IFC_LASTSENSE, SenseKey) == 4);
