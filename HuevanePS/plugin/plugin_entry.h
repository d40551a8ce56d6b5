#pragma once
// The filter's selectors and the operations behind them.
#include <cstdint>
#include <vector>

#include "host/filter_api.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(int16 selector, void* record,
                                                                  std::intptr_t* data, int16* result);

// Locks both handles and publishes the block pointers; false (with the result set) when a
// handle is missing (-30100) or a lock fails (-108). Nothing may read the blocks after false.
bool LockHandles();
void UnlockHandles();
void InitParameters();
void InitData();

// The cap Prepare puts on maxSpace: two bytes per sample of one 256 x 256 tile of the filter
// rectangle, counting the mask as one more plane.
int32 PrepareMemoryCap(const VRect& filter_rect, int16 planes, bool has_mask);

void DoAbout();
void DoParameters();
void DoPrepare();
void DoStart();
void DoContinue();
void DoFinish();
void DoFilter();

// The editor for a run of the filter; true when the user accepted.
bool DoUI();
// The document's colour profile: true and the bytes when the host offers one.
bool DoReadICCProfile(std::vector<std::uint8_t>& profile);

// Scripting and registry parameters.
OSErr ReadScriptParameters(bool* show_dialog);
OSErr WriteScriptParameters();
OSErr ReadRegistryParameters();
// The block's hue shift, as the host kept it from the last run, within one turn; the default,
// with a warning, when it is not a number.
void ReadKeptHueShift();
OSErr WriteRegistryParameters();
