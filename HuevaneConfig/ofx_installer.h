#pragma once
// Copies the OFX bundle that ships next to the program into the system-wide OFX plug-in
// folder, and removes it from there. Installing tries a plain copy first and falls back to a
// private shell script run with administrator rights (pkexec) when that fails.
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

// Told the target of each file copy_directory has copied; a test stands in a slow medium here.
using FileCopied = std::function<void(const std::string& target)>;

// Copies the folder src into dst, creating dst and its parents and overwriting files that are
// already there. Symbolic links inside src are copied as links, as `cp -R` does on the
// elevated route. False (and a log line) when src is not a folder; file-system errors are
// thrown.
bool copy_directory(const std::string& src, const std::string& dst, const FileCopied& file_copied = {});

// Replaces plugins_dir/bundle with program_dir/bundle, directly when possible, else through
// install_ofx_plugin_elevated. The source is checked before anything installed is removed:
// a source that is not a folder leaves an installed bundle as it is (and the elevated script
// refuses it too). True when the bundle is in place.
bool install_ofx_plugin(const std::string& program_dir, const std::string& plugins_dir = ofx_plugins_dir,
                        const std::string& elevation_program = default_elevation_program,
                        const FileCopied& file_copied = {});

// Writes a private script (mode 0600, unpredictable name in the temporary folder) that
// replaces plugins_dir/bundle_name with program_dir/bundle_name, runs it as
//   elevation_program /bin/sh <script> <source> <plug-ins folder> <installed bundle>
// waits for it, and deletes it. The paths reach the script only as its arguments, so no
// character in them changes what it does. True when it ended with code 0 and the installed
// bundle exists.
bool install_ofx_plugin_elevated(const std::string& program_dir, const std::string& plugins_dir,
                                 const std::string& bundle_name,
                                 const std::string& elevation_program = default_elevation_program);

// Removes plugins_dir/bundle with everything in it; false (and a log line) on failure.
bool remove_ofx_plugin(const std::string& plugins_dir = ofx_plugins_dir);

} // namespace zem::config_app
