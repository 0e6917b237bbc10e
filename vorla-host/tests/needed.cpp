// Test fixture: a library another fixture needs, left out where the test
// wants a module whose own import is missing.
extern "C" __declspec(dllexport) int fixture_needed(void) { return 7; }
