#pragma once
// The host's state folder, which carries what a host application keeps in memory between
// runs of a filter, so that separate huevane-host invocations chain like runs in one
// session:
//
//   <root>/plugins/<plug-in file name>/parameters.handle   the parameter handle
//   <root>/plugins/<plug-in file name>/data.handle         the data handle
//   <root>/registry/<key>.desc                             descriptor registry entries
//   <root>/actions/<name>.desc                             recorded actions ("last" = the last run)
//
// A .handle file is the 8 bytes "HVHANDLE", a little-endian uint32 format version (1), a
// little-endian uint64 byte count and the bytes. A .desc file is a descriptor in the text
// form of host/support/descriptor.h. Names are stored percent-encoded outside [A-Za-z0-9._-].
// Files are replaced atomically (written aside, then renamed). A file past a sane size (64 MB)
// is refused by name before it is read; a handle file or registry entry that cannot be used
// is left out with one line and the run goes on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/support/descriptor.h"

namespace huevane::host {

class state_store {
public:
    explicit state_store(std::string root);

    const std::string& root() const { return m_root; }

    // Handle contents; nothing when absent. A file that cannot be read or is damaged is left
    // out as well, named in *left_out with the reason (one line): a handle is what a host
    // application would have lost with its memory, and the plug-in starts afresh without it.
    std::optional<std::vector<std::uint8_t>> load_handle(const std::string& plugin, const std::string& name,
                                                         std::string* left_out);
    // Stores the bytes, or removes the file when given nothing, written through links as every
    // output is. A handle file left out that is no regular file (after links) stays as it is.
    bool save_handle(const std::string& plugin, const std::string& name,
                     const std::optional<std::vector<std::uint8_t>>& bytes, std::string* error) const;

    // The registry entries. Without `left_out`, an entry that cannot be read or parsed is an
    // error; with it, such an entry is left out of `out` and named there with the reason, one
    // line each: an entry the run never asks for cannot stop it. save_registry then leaves its
    // file as it is, unless it is a damaged regular file and the run registers its key anew.
    bool load_registry(std::map<std::string, descriptor>& out, std::string* error,
                       std::vector<std::string>* left_out = nullptr);
    // Writes the entries and removes the files of entries no longer held.
    bool save_registry(const std::map<std::string, descriptor>& entries, std::string* error) const;

    // *missing tells a name that was never recorded from a file that cannot be read.
    std::optional<descriptor> load_action(const std::string& name, std::string* error, bool* missing = nullptr) const;
    bool save_action(const std::string& name, const descriptor& d, std::string* error) const;
    std::vector<std::string> action_names() const;

    bool clear(std::string* error) const;

private:
    std::string m_root;
    std::map<std::string, bool> m_left_out;  // registry files left out as unreadable: regular?
    std::map<std::string, bool> m_left_out_handles;  // the same for handle files, by path
};

// A descriptor file named by its path (an action kept outside the state folder).
std::optional<descriptor> load_descriptor_file(const std::string& path, std::string* error);

// The user's data folder, by the rule the plug-in's own files follow: $XDG_DATA_HOME when it
// is an absolute path, else $HOME/.local/share (HOME when absolute, else the account's home
// folder). Empty when there is none.
std::string data_home();

std::string encode_state_name(const std::string& name);
std::string decode_state_name(const std::string& name);

} // namespace huevane::host
