// mutexGuard.h - holds a mutex for the guard's scope.
#ifndef KEL_MUTEXGUARD_H
#define KEL_MUTEXGUARD_H

#include <pthread.h>

namespace kel {

class MutexGuard {
public:
  explicit MutexGuard(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
  ~MutexGuard() { pthread_mutex_unlock(&m_); }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

private:
  pthread_mutex_t &m_;
};

} // namespace kel

#endif
