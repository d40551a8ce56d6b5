#pragma once
// What the host handed to the current call. PluginMain sets these on every call; they are
// valid only until it returns. The block pointers are set by LockHandles and cleared when
// the handles are unlocked.
#include <cstdint>

#include "HuevanePS/plugin/filter_blocks.h"
#include "host/filter_api.h"

extern FilterRecord* gFilterRecord;   // selectors 1 to 5
extern AboutRecord* gAboutRecord;     // selector 0
extern std::intptr_t* gDataHandle;    // the host's slot for the data handle
extern int16* gResult;                // the host's result
extern SPBasicSuite* sSPBasic;
extern FilterParameters* gParams;     // the locked parameter block
extern FilterData* gData;             // the locked data block

// The host's result, tolerating a host that passed no result pointer.
inline void SetResult(OSErr e) {
    if (gResult) *gResult = e;
}
inline OSErr Result() { return gResult ? *gResult : noErr; }
