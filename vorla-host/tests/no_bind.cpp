// Test fixture: a shared library that loads but is no VORLA module: it
// exports a function, and no MAGIC_BIND.
#if defined(_WIN32)
#define FIXTURE_EXPORT __declspec(dllexport)
#else
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FIXTURE_EXPORT int fixture_answer(void) { return 42; }
