// A library that no system folder holds: the tests put it beside the test
// program, where a planted library would sit.
extern "C" __declspec(dllexport) int kytestPlanted() {
    return 42;
}
