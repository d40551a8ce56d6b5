#pragma once
// The open and save file dialogs. The chooser runs in a helper program of ours
// (huevane-file-dialog) that lives beside the plug-in: GTK wants one thread for its whole
// life, while every editor run has a thread of its own and the host may run a toolkit too.
// The helper is started with an argument vector, prints the chosen path as UTF-8 on
// standard output and tells cancel and error by its exit status.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fenk::core::utils {

enum class dialog_kind : std::uint8_t { open, save };

// An empty filter means no filter; an empty default path means none; parent is an X11
// window id (0: no owner window).
struct dialog_request {
    std::string filter;
    std::string default_path;
    std::uintptr_t parent = 0;
    std::string title;
};

// Result codes.
inline constexpr int k_dialog_error = 0;
inline constexpr int k_dialog_okay = 1;
inline constexpr int k_dialog_cancel = 2;

struct dialog_result {
    int code = k_dialog_error;
    std::string path;  // UTF-8, only with k_dialog_okay
};

// Exit status of the helper.
inline constexpr int k_helper_chosen = 0;
inline constexpr int k_helper_cancelled = 1;
inline constexpr int k_helper_failed = 2;

// True when the chosen path and its out path were set; false on cancel or error, with
// `path` untouched.
bool open_file_dialog(const std::string& filter, std::string& path, const std::string& default_path = {},
                      std::uintptr_t parent = 0, const std::string& title = "Open");
// The same; the path stored is save_target of the chosen one: a path without the filter's
// extension gets it, or names the file already there with it in another letter case.
bool save_file_dialog(const std::string& filter, std::string& path, const std::string& default_path = {},
                      std::uintptr_t parent = 0, const std::string& title = "Save");

dialog_result run_open_dialog(const dialog_request& request);
dialog_result run_save_dialog(const dialog_request& request);

// The suffix rule of the save dialog: `path` with "." + filter in lower case appended unless
// it already ends with "." + filter (letter case aside); an empty filter leaves the path as it is.
std::string with_filter_suffix(const std::string& path, const std::string& filter);

// The file a save to `path` writes: the path as given when it ends with "." + filter in any
// letter case; otherwise an existing file (not a folder) beside it named path + "." + filter
// with the extension in any letter case (the filter's own spelling first, then the first in
// byte order); otherwise with_filter_suffix.
std::string save_target(const std::string& path, const std::string& filter);

// The helper's argument vector (without the program itself).
std::vector<std::string> file_dialog_arguments(dialog_kind kind, const dialog_request& request);

// Starts the helper at `helper` with the request and waits for it.
dialog_result run_file_dialog_helper(const std::string& helper, dialog_kind kind, const dialog_request& request);

// The helper beside the file this code was loaded from (the plug-in or the program);
// empty when that file cannot be found.
std::string file_dialog_helper_path();

// Test seam: what runs the dialogs. An empty runner restores the helper.
using dialog_runner = std::function<dialog_result(dialog_kind, const dialog_request&)>;
void set_dialog_runner(dialog_runner runner);
// Installs `runner` and returns the one it replaced.
dialog_runner exchange_dialog_runner(dialog_runner runner);

// Test seam: the answer of the next dialog only, taken before the runner; an answer for
// the other kind of dialog makes that dialog fail (error). Without a kind it answers
// either. A scripted run sets it; `clear_dialog_answer` drops an answer nobody asked for.
void answer_next_dialog(std::optional<dialog_kind> kind, dialog_result result);
void clear_dialog_answer();

} // namespace fenk::core::utils
