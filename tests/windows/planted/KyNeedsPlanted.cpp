// A library that needs the planted one: the tests copy it into the system
// folder, to see where the libraries it needs are looked for.
extern "C" __declspec(dllimport) int kytestPlanted();

extern "C" __declspec(dllexport) int kytestNeedsPlanted() {
    return kytestPlanted();
}
