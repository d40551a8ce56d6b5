#pragma once
// Replacing a person's file safely: the new content goes to a private file beside the
// target and is renamed over it only once it is whole on disk. A failed write (a full disk,
// a file-size limit) leaves the old file as it was and no private file behind.
#include <cstddef>
#include <string>
#include <string_view>

namespace fenk::core::utils {

class file_replacement {
public:
    // Creates ".NAME.XXXXXXXX.part" beside `target`, exclusively, with `mode` before the umask
    // (an existing target's mode is kept instead). is_open() says whether that worked;
    // error() says why not: a target that is there but is no regular file (a FIFO, a device,
    // a folder, after links), or a loop of links, is refused and never replaced.
    explicit file_replacement(const std::string& target, unsigned mode = 0666);
    // Removes the private file unless commit() put it in place.
    ~file_replacement();
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;

    bool is_open() const { return m_fd >= 0; }
    // The private file's descriptor, for a writer that needs one (a FILE, a TIFF): it writes
    // through a duplicate of its own and closes that before commit().
    int fd() const { return m_fd; }
    // All of the bytes, or false (and every later write and commit fail too).
    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Flushes to disk, closes and renames over the target. False leaves the target untouched.
    bool commit();

    const std::string& temp_path() const { return m_path; }
    // The first failure, with the target as named and the system's reason in words ("out.png:
    // write failed (No space left on device)"); empty while all went well.
    const std::string& error() const { return m_error; }

private:
    void fail(const std::string& path, const char* what);

    std::string m_named;   // the target as the caller named it: the errors say this name
    std::string m_target;  // the file at the end of its links
    std::string m_path;
    std::string m_error;
    int m_fd = -1;
    bool m_committed = false;
};

// The file a replacement of `target` puts its content in: for a link (a settings file kept
// elsewhere, say) the file at the end of its chain, replaced beside itself while the links
// stay, also when that file is not there yet; else `target` itself.
std::string replaced_path(const std::string& target);

// Why `target` cannot be replaced although its folder may be fine: what is there (after
// links) is no regular file, or its links never end. Empty when nothing is there or a
// regular file is.
std::string replacement_refusal(const std::string& target);

// Puts `bytes` in place of the file at `path` through a file_replacement. False with the
// reason in `error` (when given); the old file is then as it was.
bool replace_file(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                  unsigned mode = 0666);

} // namespace fenk::core::utils
