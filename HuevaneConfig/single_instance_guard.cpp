#include "HuevaneConfig/single_instance_guard.h"

#include <QCryptographicHash>

namespace zem::config_app {
namespace {

// Holds the system semaphore for one scope.
class SemaphoreLock {
public:
    explicit SemaphoreLock(QSystemSemaphore& semaphore) : m_semaphore(semaphore) { m_semaphore.acquire(); }
    ~SemaphoreLock() { m_semaphore.release(); }
    SemaphoreLock(const SemaphoreLock&) = delete;
    SemaphoreLock& operator=(const SemaphoreLock&) = delete;

private:
    QSystemSemaphore& m_semaphore;
};

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& key_)
    : key(key_),
      memLockKey(make_key(key_, QStringLiteral("_memLockKey"))),
      sharedmemKey(make_key(key_, QStringLiteral("_sharedmemKey"))),
      sharedMem(sharedmemKey),
      memLock(memLockKey, 1, QSystemSemaphore::Open) {
    // A segment left behind by a run that was killed outlives its process on Unix. Attaching
    // and detaching once removes it when nobody else is attached; a live instance keeps it.
    SemaphoreLock lock(memLock);
    QSharedMemory fix(sharedmemKey);
    fix.attach();
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::try_acquire() {
    if (!sharedMem.isAttached()) {
        SemaphoreLock lock(memLock);
        if (sharedMem.attach()) {
            sharedMem.detach();
            return false;
        }
    }
    {
        SemaphoreLock lock(memLock);
        if (sharedMem.create(8)) return true;
    }
    SemaphoreLock lock(memLock);
    if (sharedMem.isAttached()) sharedMem.detach();
    return false;
}

void SingleInstanceGuard::release() {
    SemaphoreLock lock(memLock);
    if (sharedMem.isAttached()) sharedMem.detach();
}

QString SingleInstanceGuard::make_key(const QString& key, const QString& salt) {
    QByteArray data = key.toUtf8();
    data.append(salt.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

} // namespace zem::config_app
