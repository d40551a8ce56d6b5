#pragma once
// Copies the OFX bundle that ships next to the program into the system-wide OFX plug-in
// folder, and removes it from there. Installing tries a plain copy first and falls back to
// this program's own install helper run with administrator rights (pkexec) when that fails.
// Both routes make the new bundle whole in a private folder beside the installed one and only
// then exchange the two in one step, and a removal moves the bundle aside before deleting it:
// a failure, a refused elevation or a kill at any step leaves a whole bundle installed, the
// old one or the new one (or, for a removal, none).
#include <functional>
#include <string>

namespace zem::config_app {

// The OFX standard location on Linux (with its closing separator).
inline constexpr const char* ofx_plugins_dir = "/usr/OFX/Plugins/";
inline constexpr const char* ofx_bundle_name = "HuevaneConnect.ofx.bundle";
// The program that runs the install helper as root.
inline constexpr const char* default_elevation_program = "pkexec";
// The first argument that makes the program its own install helper (see run_install_helper).
inline constexpr const char* k_install_helper_argument = "--install-ofx-bundle";

// True when the file system reports the path as anything at all (a dangling link or a status
// error counts as absent).
bool path_exists(const std::string& path);

// True when the path is a folder (or a link to one).
bool is_folder(const std::string& path);

// Told the target of each file or link before copy_directory copies it.
using FileToCopy = std::function<void(const std::string& target)>;

// Copies the folder src into dst, creating dst and its parents and overwriting files that are
// already there. Files are copied by reading and writing, so the copy works from one file
// system to another, and each is flushed to disk. Symbolic links inside src are copied as
// links. False (and a log line) when src is not a folder; file-system errors are thrown.
bool copy_directory(const std::string& src, const std::string& dst, const FileToCopy& file_to_copy = {});

// The steps of the direct install and of a removal that change the file system, in their order.
enum class OfxStep {
    make_plugins_folder,  // the plug-ins folder and its parents
    make_work_folder,     // a private folder in the plug-ins folder, on the bundle's file system
    copy_file,            // one file or link of the new bundle (told for each)
    sync_new,             // the new bundle's folders flushed to disk
    swap_in_place,        // the new bundle and the installed one exchange their names in one step
    move_old_aside,       // the installed bundle into the private folder (a removal, or an install
                          // where the file system cannot exchange names)
    move_new_in_place,    // the new bundle to the installed bundle's name (nothing installed, or
                          // after move_old_aside)
    delete_old,           // the private folder, with the old bundle in it
};
// Told of each step before it is taken, with the path it makes or changes. Tests stand in a
// slow medium here (by waiting), or a failing one (by throwing what the file system would; a
// swap_in_place failed with EINVAL is a file system that cannot exchange names).
using OfxSteps = std::function<void(OfxStep step, const std::string& path)>;

// Replaces plugins_dir/bundle with program_dir/bundle, directly when possible, else through
// install_ofx_plugin_elevated. A source that is not a folder leaves an installed bundle as it
// is (and the elevated helper refuses it too). True when the bundle is in place; otherwise
// `why` (when given) says what failed, a line for each route tried, in the system's words.
bool install_ofx_plugin(const std::string& program_dir, const std::string& plugins_dir = ofx_plugins_dir,
                        const std::string& elevation_program = default_elevation_program,
                        const OfxSteps& steps = {}, std::string* why = nullptr);

// Runs this program's install helper as root:
//   elevation_program <this program> --install-ofx-bundle <source bundle> <plug-ins folder>
// in a session of its own (a terminal's Ctrl+C or hang-up does not reach it, and a killed
// HuevaneConfig does not stop it), and waits for it. The paths reach it only as arguments, and
// no shell is involved. What the helper and the elevation program say on standard error goes to
// the log. True when it ended with code 0 and the installed bundle exists; otherwise `why`
// (when given) is the first line they said, or the outcome in words.
bool install_ofx_plugin_elevated(const std::string& program_dir, const std::string& plugins_dir,
                                 const std::string& bundle_name,
                                 const std::string& elevation_program = default_elevation_program,
                                 std::string* why = nullptr);

// The install helper (the program given the first argument k_install_helper_argument): installs
// argv[2] as <argv[3]>/<its name> the way the direct install does. It ignores the terminal's
// signals and SIGTERM, so it ends whole once it has begun. Exit code 0 when installed; 1 with
// one line on standard error saying what failed; 2 for arguments it does not take.
int run_install_helper(int argc, const char* const* argv, const OfxSteps& steps = {});

// The program that install_ofx_plugin_elevated runs as its helper: this program's own file,
// unless set (tests point it at the built HuevaneConfig).
void set_install_helper_program(std::string path);
const std::string& install_helper_program();

// Removes plugins_dir/bundle, all or nothing: it is moved into a private folder beside it
// first, then deleted. Nothing there is no failure. False (and a log line) when it could not
// be moved away; then it is as it was and `why` (when given) says why. Files of the moved
// bundle that could not be deleted leave true with `why` naming the folder that holds them.
bool remove_ofx_plugin(const std::string& plugins_dir = ofx_plugins_dir, const OfxSteps& steps = {},
                       std::string* why = nullptr);

} // namespace zem::config_app
