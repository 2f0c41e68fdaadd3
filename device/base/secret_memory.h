// While a secret (a signing key, a nonce) is in the program's memory, the program cannot dump
// core, as key agents do: a crash or an abort would otherwise write the key into a core file.
// Holding a SecretMemoryScope marks the process not dumpable and sets its soft core size limit
// to 0; the outermost scope puts both back as they were. Scopes nest, on any thread.
#pragma once

struct SecretMemoryScope {
  SecretMemoryScope();
  ~SecretMemoryScope();
  SecretMemoryScope(const SecretMemoryScope&) = delete;
  SecretMemoryScope& operator=(const SecretMemoryScope&) = delete;
};
