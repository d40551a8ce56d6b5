#pragma once
// Copies the OFX bundle that ships next to the program into the system-wide OFX plug-in
// folder, and removes it from there. Installing tries a plain copy first and falls back to a
// private shell script run with administrator rights (pkexec) when that fails. Both routes
// make the new bundle whole in a private folder beside the installed one and only then swap
// it in, and a removal moves the bundle aside before deleting it: a failure or a refused
// elevation at any step leaves the installed bundle as it was.
#include <functional>
#include <string>

namespace zem::config_app {

// The OFX standard location on Linux (with its closing separator).
inline constexpr const char* ofx_plugins_dir = "/usr/OFX/Plugins/";
inline constexpr const char* ofx_bundle_name = "HuevaneConnect.ofx.bundle";
// The program that runs the install script as root.
inline constexpr const char* default_elevation_program = "pkexec";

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
// links, as `cp -R` does on the elevated route. False (and a log line) when src is not a
// folder; file-system errors are thrown.
bool copy_directory(const std::string& src, const std::string& dst, const FileToCopy& file_to_copy = {});

// The steps of the direct install and of a removal that change the file system, in their order.
enum class OfxStep {
    make_plugins_folder,  // the plug-ins folder and its parents
    make_work_folder,     // a private folder in the plug-ins folder, on the bundle's file system
    copy_file,            // one file or link of the new bundle (told for each)
    sync_new,             // the new bundle's folders flushed to disk
    move_old_aside,       // the installed bundle into the private folder
    move_new_in_place,    // the new bundle to the installed bundle's name
    delete_old,           // the private folder, with the old bundle in it
};
// Told of each step before it is taken, with the path it makes or changes. Tests stand in a
// slow medium here (by waiting), or a failing one (by throwing what the file system would).
using OfxSteps = std::function<void(OfxStep step, const std::string& path)>;

// Replaces plugins_dir/bundle with program_dir/bundle, directly when possible, else through
// install_ofx_plugin_elevated. A source that is not a folder leaves an installed bundle as it
// is (and the elevated script refuses it too). True when the bundle is in place; otherwise
// `why` (when given) says what failed, a line for each route tried, in the system's words.
bool install_ofx_plugin(const std::string& program_dir, const std::string& plugins_dir = ofx_plugins_dir,
                        const std::string& elevation_program = default_elevation_program,
                        const OfxSteps& steps = {}, std::string* why = nullptr);

// Writes a private script (mode 0600, unpredictable name in the temporary folder) that
// replaces plugins_dir/bundle_name with program_dir/bundle_name, runs it as
//   elevation_program /bin/sh <script> <source> <plug-ins folder> <installed bundle>
// waits for it, and deletes it. The paths reach the script only as its arguments, so no
// character in them changes what it does. What the script and the elevation program say on
// standard error goes to the log. True when it ended with code 0 and the installed bundle
// exists; otherwise `why` (when given) is the first line they said, or the outcome in words.
bool install_ofx_plugin_elevated(const std::string& program_dir, const std::string& plugins_dir,
                                 const std::string& bundle_name,
                                 const std::string& elevation_program = default_elevation_program,
                                 std::string* why = nullptr);

// Removes plugins_dir/bundle, all or nothing: it is moved into a private folder beside it
// first, then deleted. Nothing there is no failure. False (and a log line) when it could not
// be moved away; then it is as it was and `why` (when given) says why. Files of the moved
// bundle that could not be deleted leave true with `why` naming the folder that holds them.
bool remove_ofx_plugin(const std::string& plugins_dir = ofx_plugins_dir, const OfxSteps& steps = {},
                       std::string* why = nullptr);

} // namespace zem::config_app
