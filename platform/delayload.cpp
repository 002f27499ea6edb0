// The binder of delay-loaded libraries (stubs written by
// scripts/delayload_stubs.py): a program linked with a library's stubs loads
// it on the first call of one of its functions, not at start-up. `fala` uses
// it for what only some of its runs need (the window and audio device, the
// speech engines, braille), so writing speech to a file starts as fast as a
// small tool should.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The layout of the table each stub file holds.
struct DelayLoadedLibrary {
  const char* soname;
  const char* const* names;
  void** slots;
  size_t count;
  void* handle;
};

[[noreturn]] void cannotLoad(const char* what) {
  // The program was built against the library, so it cannot go on without it,
  // just as it would not have started had the library been linked directly.
  const char* detail = dlerror();
  std::fprintf(stderr, "N\xC3\xA3o foi poss\xC3\xADvel carregar %s: %s\n", what,
               detail != nullptr ? detail : "?");
  std::abort();
}

}  // namespace

// Called by a stub's first call: loads the library once, puts the function's
// address in its slot (so later calls jump straight there) and answers it.
extern "C" void* falmira_delayload_bind(DelayLoadedLibrary* library, size_t index) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (library->handle == nullptr) {
    library->handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
    if (library->handle == nullptr) cannotLoad(library->soname);
  }
  void* function = dlsym(library->handle, library->names[index]);
  if (function == nullptr) cannotLoad(library->names[index]);
  __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
  return function;
}
