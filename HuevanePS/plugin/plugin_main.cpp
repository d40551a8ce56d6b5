// The filter's entry point: one-time set-up of configuration and logging, the selector
// dispatch and the unlocking of the blocks after each call. No exception leaves PluginMain.
#include <string>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "core/log.h"
#include "core/utils.h"
#include "host/filter_rects.h"
#include "src/config/config.h"

FilterRecord* gFilterRecord = nullptr;
AboutRecord* gAboutRecord = nullptr;
std::intptr_t* gDataHandle = nullptr;
int16* gResult = nullptr;
SPBasicSuite* sSPBasic = nullptr;
FilterParameters* gParams = nullptr;
FilterData* gData = nullptr;

namespace {

// The host calls from one thread, so a plain flag suffices.
bool g_setup_done = false;

void FirstCallSetup() {
    if (g_setup_done) return;
    zem::Config config = zem::get_zem_config(false);
    int level = zem::to_logging_level(config.log_level);
    static const std::string log_path =
        fenk::core::utils::join_path(fenk::core::utils::app_data_dir(), "Huevane", "ps.log");
    fenk::core::utils::init_logging(log_path, level);
    g_setup_done = true;
    fenk::core::utils::log_to_file(spdlog::level::info, "Starting ZEM for PS");
    zem::log_unlogged_config_messages();  // a damaged config.json met by the read above
}

void StoreHostContext(int16 selector, void* record, std::intptr_t* data, int16* result) {
    gResult = result;
    gDataHandle = data;
    gParams = nullptr;
    gData = nullptr;
    if (selector == filterSelectorAbout) {
        gAboutRecord = static_cast<AboutRecord*>(record);
        gFilterRecord = nullptr;
        sSPBasic = gAboutRecord ? gAboutRecord->sSPBasic : nullptr;
        return;
    }
    gAboutRecord = nullptr;
    gFilterRecord = static_cast<FilterRecord*>(record);
    sSPBasic = gFilterRecord ? gFilterRecord->sSPBasic : nullptr;
    if (gFilterRecord && gFilterRecord->bigDocumentData)
        gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
}

} // namespace

extern "C" void PluginMain(int16 selector, void* record, std::intptr_t* data, int16* result) {
    try {
        FirstCallSetup();
        fenk::core::utils::log_to_file(spdlog::level::info, "PluginMain:{}", selector);
        StoreHostContext(selector, record, data, result);

        if (selector == filterSelectorAbout) {
            DoAbout();
            return;
        }
        // Every other selector works on the filter record.
        if (!gFilterRecord) {
            SetResult(filterBadParameters);
            return;
        }
        switch (selector) {
        case filterSelectorParameters: DoParameters(); break;
        case filterSelectorPrepare: DoPrepare(); break;
        case filterSelectorStart: DoStart(); break;
        case filterSelectorContinue: DoContinue(); break;
        case filterSelectorFinish: DoFinish(); break;
        default: break;
        }
        UnlockHandles();
    } catch (...) {
        if (result) *result = kExceptionErr;
    }
}

void DoContinue() {
    const VRect empty{0, 0, 0, 0};
    SetInRect(gFilterRecord, empty);
    SetOutRect(gFilterRecord, empty);
    SetMaskRect(gFilterRecord, empty);
}

void DoFinish() {
    if (!LockHandles()) return;
    // A hue shift that is not a number (a block kept without a Start) is replaced once, with
    // one line, before both writers store it.
    ReadKeptHueShift();
    WriteScriptParameters();
    WriteRegistryParameters();
}
