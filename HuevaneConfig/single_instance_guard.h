#pragma once
// Keeps a second copy of the program from starting: the first instance holds a small shared
// memory segment; a later start finds it and gives up.
#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

namespace zem::config_app {

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the segment; false when another instance does or the
    // segment cannot be created.
    bool try_acquire();
    void release();

    // SHA-1 of the UTF-8 bytes of key followed by those of salt, as 40 lower-case hex digits.
    static QString make_key(const QString& key, const QString& salt);

    const QString& mem_lock_key() const { return memLockKey; }
    const QString& shared_mem_key() const { return sharedmemKey; }

private:
    const QString key;
    const QString memLockKey;
    const QString sharedmemKey;
    QSharedMemory sharedMem;
    QSystemSemaphore memLock;
};

} // namespace zem::config_app
