// Test fixture: a module that imports a library of its own
// (vorla_fixture_needed), which loads only where that library is found.
extern "C" __declspec(dllimport) int fixture_needed(void);
extern "C" __declspec(dllexport) int fixture_needs(void) { return fixture_needed(); }
