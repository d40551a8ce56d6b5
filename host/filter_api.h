#pragma once
// The filter plug-in interface between huevane-host and a filter plug-in: the records the
// host hands to PluginMain, the callback suites, the four-character codes and the result
// codes. Both sides compile this one header, so its layout is the contract.
//
// Conventions: rectangles are {top, left, bottom, right}, bottom and right exclusive;
// four-character codes are 32-bit values with the first character in the most significant
// byte ('wrp0' == 0x77727030); every callback runs on the thread that called PluginMain.
#include <cstddef>
#include <cstdint>

// ---- basic types -------------------------------------------------------------------------

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;

using OSErr = int16;      // result of a selector and of most host callbacks
using SPErr = int32;      // result of the suite functions
using Boolean = uint8;
using SPBoolean = uint8;
using Fixed = int32;      // 16.16 fixed point; 1.0 is 0x10000
using Ptr = char*;

constexpr Fixed kFixedOne = 0x10000;

// Four-character code in the convention used throughout the interface.
constexpr uint32 FourCC(const char (&s)[5]) {
    return (uint32(uint8(s[0])) << 24) | (uint32(uint8(s[1])) << 16) | (uint32(uint8(s[2])) << 8) |
           uint32(uint8(s[3]));
}

// 16-bit rectangle of the original record; the big-document fields carry the 32-bit form.
struct Rect {
    int16 top, left, bottom, right;
};
struct VRect {
    int32 top, left, bottom, right;
};
struct Point16 {
    int16 v, h;
};
struct VPoint {
    int32 v, h;
};

// Memory handed out by the handle suite. Opaque to the plug-in: the bytes are reached only
// through lockProc.
struct HandleRecord;
using Handle = HandleRecord*;
// Memory handed out by the buffer suite.
struct BufferRecord;
using BufferID = BufferRecord*;

// ---- result codes ------------------------------------------------------------------------

constexpr OSErr noErr = 0;
constexpr OSErr kExceptionErr = -1;              // an exception reached PluginMain
constexpr OSErr readErr = -19;                   // a descriptor key the plug-in does not know
constexpr OSErr paramErr = -50;                  // a callback was given an invalid argument
constexpr OSErr memFullErr = -108;               // a handle, buffer or lock cannot be had
constexpr OSErr nilHandleErr = -109;             // a handle the host does not know
constexpr OSErr memLockedErr = -117;             // resizing a locked handle
constexpr OSErr userCanceledErr = -128;          // the user cancelled or aborted
constexpr OSErr errAEWrongDataType = -1703;      // a descriptor value read as another type
constexpr OSErr errMissingParameter = -1715;     // a required descriptor piece is missing
constexpr OSErr filterBadParameters = -30100;    // parameter/data block missing, zero tile size
constexpr OSErr errPlugInHostInsufficient = -30900;  // the host lacks a needed service
// Any positive result: the plug-in has told the person what went wrong itself, and the host
// names no error of its own.
constexpr OSErr kErrorToldByPlugIn = 1;
constexpr SPErr kSPSuiteNotFoundError = int32(FourCC("S!Fd"));
constexpr SPErr kSPBadParameterError = int32(FourCC("Parm"));

// ---- selectors ---------------------------------------------------------------------------

constexpr int16 filterSelectorAbout = 0;
constexpr int16 filterSelectorParameters = 1;
constexpr int16 filterSelectorPrepare = 2;
constexpr int16 filterSelectorStart = 3;
constexpr int16 filterSelectorContinue = 4;
constexpr int16 filterSelectorFinish = 5;

// ---- image modes (FilterRecord::imageMode) -----------------------------------------------

enum : int16 {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeLab48 = 12,
    plugInModeCMYK64 = 13,
    plugInModeDeepMultichannel = 14,
    plugInModeDuotone16 = 15,
    plugInModeRGB96 = 16,
    plugInModeGray32 = 17,
};

// ---- handle suite ------------------------------------------------------------------------

using NewPIHandleProc = Handle (*)(int32 size);
using DisposePIHandleProc = void (*)(Handle h);
using GetPIHandleSizeProc = int32 (*)(Handle h);
using SetPIHandleSizeProc = OSErr (*)(Handle h, int32 newSize);
// moveHigh is a hint with no effect here; the pointer stays valid until the matching unlock.
using LockPIHandleProc = Ptr (*)(Handle h, Boolean moveHigh);
using UnlockPIHandleProc = void (*)(Handle h);

struct HandleProcs {
    int16 handleProcsVersion;
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
};

// ---- buffer suite ------------------------------------------------------------------------

using AllocateBufferProc = OSErr (*)(int32 size, BufferID* bufferID);
using LockBufferProc = Ptr (*)(BufferID bufferID, Boolean moveHigh);
using UnlockBufferProc = void (*)(BufferID bufferID);
using FreeBufferProc = void (*)(BufferID bufferID);
using BufferSpaceProc = int32 (*)();

struct BufferProcs {
    int16 bufferProcsVersion;
    int16 numBufferProcs;
    AllocateBufferProc allocateProc;
    LockBufferProc lockProc;
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;
    BufferSpaceProc spaceProc;
};

// ---- scripting descriptors ---------------------------------------------------------------

using DescriptorKeyID = uint32;
using DescType = uint32;
using DescriptorEnumTypeID = uint32;
using DescriptorEnumID = uint32;
using DescriptorKeyIDArray = DescriptorKeyID*;  // ends with a zero key
using PIDescriptorHandle = Handle;              // a handle from the handle suite
struct ReadDescriptorRecord;
using PIReadDescriptor = ReadDescriptorRecord*;
struct WriteDescriptorRecord;
using PIWriteDescriptor = WriteDescriptorRecord*;
using Str255 = uint8[256];  // length byte, then up to 255 characters

// Value types reported by getKeyProc.
constexpr DescType typeChar = FourCC("TEXT");
constexpr DescType typeBoolean = FourCC("bool");
constexpr DescType typeFloat = FourCC("doub");
constexpr DescType typeInteger = FourCC("long");
constexpr DescType typeEnumerated = FourCC("enum");

// Play modes (PIDescriptorParameters::playInfo).
constexpr int16 plugInDialogDontDisplay = 0;
constexpr int16 plugInDialogDisplay = 1;
constexpr int16 plugInDialogSilent = 2;
// Record modes (PIDescriptorParameters::recordInfo).
constexpr int16 plugInDialogOptional = 0;
constexpr int16 plugInDialogRequired = 1;
constexpr int16 plugInDialogNone = 2;

// Reading: open with the list of keys the plug-in understands, then getKeyProc yields each
// key of the descriptor once; the get procedure of the key's type reads its value. A failed
// read is remembered and reported again by closeReadDescriptorProc.
using OpenReadDescriptorProc = PIReadDescriptor (*)(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys);
using CloseReadDescriptorProc = OSErr (*)(PIReadDescriptor token);
using GetKeyProc = Boolean (*)(PIReadDescriptor token, DescriptorKeyID* key, DescType* type, int32* flags);
using GetIntegerProc = OSErr (*)(PIReadDescriptor token, int32* value);
using GetFloatProc = OSErr (*)(PIReadDescriptor token, double* value);
using GetBooleanProc = OSErr (*)(PIReadDescriptor token, Boolean* value);
using GetEnumeratedProc = OSErr (*)(PIReadDescriptor token, DescriptorEnumID* value);
using GetStringProc = OSErr (*)(PIReadDescriptor token, Str255 value);

struct ReadDescriptorProcs {
    int16 readDescriptorProcsVersion;
    int16 numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
    GetBooleanProc getBooleanProc;
    GetEnumeratedProc getEnumeratedProc;
    GetStringProc getStringProc;
};

// Writing: open, put each key, close into a new descriptor handle owned by the caller.
using OpenWriteDescriptorProc = PIWriteDescriptor (*)();
using CloseWriteDescriptorProc = OSErr (*)(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor);
using PutIntegerProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, int32 value);
using PutFloatProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
using PutBooleanProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, Boolean value);
using PutEnumeratedProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, DescType type,
                                    DescriptorEnumID value);
using PutStringProc = OSErr (*)(PIWriteDescriptor token, DescriptorKeyID key, const uint8* value);

struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;
    int16 numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    PutFloatProc putFloatProc;
    PutBooleanProc putBooleanProc;
    PutEnumeratedProc putEnumeratedProc;
    PutStringProc putStringProc;
};

struct PIDescriptorParameters {
    int16 descriptorParametersVersion;
    int16 playInfo;            // plugInDialog{DontDisplay,Display,Silent}
    int16 recordInfo;          // plugInDialog{Optional,Required,None}
    PIDescriptorHandle descriptor;  // the recorded descriptor, or null
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// ---- suites reached through the basic suite ----------------------------------------------

struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32 version);
    SPBoolean (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(std::size_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, std::size_t newSize, void** newblock);
};

struct ActionDescriptorRecord;
using PIActionDescriptor = ActionDescriptorRecord*;

#define kPSActionDescriptorSuite "df135115-c769-11d0-8079-00c04fd7ec47"
constexpr int32 kPSActionDescriptorSuiteVersion = 5;

// The action descriptor suite: host-owned key/value objects. Every descriptor made with
// Make or handed out by a Get of the registry is released with Free.
struct PSActionDescriptorProcs {
    SPErr (*Make)(PIActionDescriptor* descriptor);
    SPErr (*Free)(PIActionDescriptor descriptor);
    SPErr (*PutEnumerated)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorEnumTypeID type,
                           DescriptorEnumID value);
    SPErr (*PutBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean value);
    SPErr (*PutFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double value);
    SPErr (*PutString)(PIActionDescriptor descriptor, DescriptorKeyID key, const char* cstrValue);
    SPErr (*GetEnumerated)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorEnumID* value);
    SPErr (*GetBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* value);
    SPErr (*GetFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double* value);
    // Copies at most maxLength - 1 characters and a terminating zero.
    SPErr (*GetString)(PIActionDescriptor descriptor, DescriptorKeyID key, char* cstrValue, uint32 maxLength);
};

#define kPSDescriptorRegistrySuite "61e608b0-40fd-11d1-8da3-00c04fd5f7ee"
constexpr int32 kPSDescriptorRegistrySuiteVersion = 1;

// The descriptor registry: descriptors kept by the host under a text key. Register keeps a
// copy; Get hands out a new descriptor (null, with no error, when nothing is registered).
struct PSDescriptorRegistryProcs {
    SPErr (*Register)(const char* key, PIActionDescriptor descriptor, Boolean isPersistent);
    SPErr (*Erase)(const char* key);
    SPErr (*Get)(const char* key, PIActionDescriptor* descriptor);
};

#define kHuevaneEditorScriptSuite "huevane-editor-script"
constexpr int32 kHuevaneEditorScriptSuiteVersion = 1;

// huevane-host's own suite, offered only when the host was given an editor script: a
// scripted editor run stands in for the person at the keyboard. Without the suite the
// editor is for a person. Like every callback, these run on the thread that called
// PluginMain.
struct HuevaneEditorScriptProcs {
    // The script's text (not zero-terminated); valid while the suite is acquired.
    SPErr (*GetScript)(const char** text, int32* length);
    // What the script asked to print: a line "NAME VALUE" on the host's standard output.
    SPErr (*Print)(const char* name, const char* value);
    // A failed expectation, an unknown anchor or a malformed line (line 1-based, 0 for none);
    // the host reports it on standard error and ends with its own exit status.
    SPErr (*Fail)(int32 line, const char* message);
    // A screenshot: width x height RGBA pixels of 8 bits, rows from the top, as a PNG file.
    SPErr (*WritePNG)(const char* path, int32 width, int32 height, const uint8* rgba);
};

// ---- big documents -----------------------------------------------------------------------

// 32-bit coordinates. A plug-in that sets PluginUsing32BitCoordinates to 1 reads and writes
// the rectangles here; the 16-bit rectangles of the record are then not used.
struct BigDocumentStruct {
    int32 PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
};

// ---- records -----------------------------------------------------------------------------

struct PlatformData {
    std::intptr_t hwnd;  // the host's window (an X11 window id), 0 when there is none
};

using TestAbortProc = Boolean (*)();
using ProgressProc = void (*)(int32 done, int32 total);
using AdvanceStateProc = OSErr (*)();

// Handed to PluginMain with selector 0.
struct AboutRecord {
    PlatformData* platformData;
    SPBasicSuite* sSPBasic;
};

// Handed to PluginMain with selectors 1 to 5. Input, output and mask data cover the
// requested rectangles with their plane ranges interleaved per pixel, rows apart by the row
// byte counts; 8-bit samples are bytes, 16-bit samples are 0..32768, 32-bit samples floats.
struct FilterRecord {
    // Host services.
    TestAbortProc abortProc;
    ProgressProc progressProc;
    AdvanceStateProc advanceState;
    HandleProcs* handleProcs;
    BufferProcs* bufferProcs;
    SPBasicSuite* sSPBasic;
    PIDescriptorParameters* descriptorParameters;
    PlatformData* platformData;
    BigDocumentStruct* bigDocumentData;

    // The plug-in's parameter block, kept by the host between runs.
    Handle parameters;

    // The document.
    int16 imageMode;
    Point16 imageSize;
    int16 planes;
    int16 depth;  // bits per sample: 8, 16 or 32
    Rect filterRect;
    Boolean haveMask;

    // Memory.
    int32 maxSpace;
    int32 bufferSpace;

    // Requests, set by the plug-in before returning or before advanceState.
    Rect inRect;
    int16 inLoPlane, inHiPlane;
    Rect outRect;
    int16 outLoPlane, outHiPlane;
    Rect maskRect;
    Fixed inputRate;
    Fixed maskRate;
    int16 inputPadding;  // 0..255 pad value, or one of the plugInWants/DoesNot values below
    int16 maskPadding;

    // Data delivered for the requests.
    void* inData;
    int32 inRowBytes;
    void* outData;
    int32 outRowBytes;
    void* maskData;
    int32 maskRowBytes;

    // The host's tiles.
    int16 outTileHeight;
    int16 outTileWidth;

    // The document's colour profile.
    Boolean canUseICCProfiles;
    Handle iCCprofileData;
    int32 iCCprofileSize;
};

// FilterRecord::inputPadding / maskPadding besides a pad value of 0..255.
constexpr int16 plugInWantsEdgeReplication = -1;
constexpr int16 plugInDoesNotWantPadding = -2;
constexpr int16 plugInWantsErrorOnBoundsException = -3;

// The entry point every filter plug-in exports (C linkage). record is a FilterRecord* for
// selectors 1 to 5 and an AboutRecord* for selector 0; data points at the host's slot for
// the plug-in's data handle; result holds the host's result, which the plug-in sets on error.
using PluginMainProc = void (*)(int16 selector, void* record, std::intptr_t* data, int16* result);
