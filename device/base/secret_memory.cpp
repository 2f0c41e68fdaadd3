#include "base/secret_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <mutex>

namespace {

std::mutex gSecretMemoryLock;
int gSecretMemoryDepth = 0;
// What the outermost scope found, to put back.
int gWasDumpable = 0;
bool gHadCoreLimit = false;
rlimit gCoreLimit = {};

}  // namespace

SecretMemoryScope::SecretMemoryScope() {
  std::lock_guard<std::mutex> lock(gSecretMemoryLock);
  if (gSecretMemoryDepth++ > 0) return;
  gWasDumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Not dumpable alone still dumps when the system allows it for such processes (suid_dumpable
  // 2); a core size of 0 stops the dump to a file there too.
  gHadCoreLimit = getrlimit(RLIMIT_CORE, &gCoreLimit) == 0;
  if (gHadCoreLimit) {
    rlimit none = gCoreLimit;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
}

SecretMemoryScope::~SecretMemoryScope() {
  std::lock_guard<std::mutex> lock(gSecretMemoryLock);
  if (--gSecretMemoryDepth > 0) return;
  if (gHadCoreLimit) setrlimit(RLIMIT_CORE, &gCoreLimit);
  // Only "dumpable" can be set again; a process that was not stays so.
  if (gWasDumpable == 1) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}
