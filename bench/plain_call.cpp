// The call alone: a routine with FindMax's signature that reads no element
// and returns the floor, called as the plain loops and FindMax are.  At a
// few elements a call costs little more than this, and the benchmark's
// table of short counts shows it beside them, so that what a routine adds
// to the call can be read there.
extern "C" __declspec(dllexport) double __stdcall plain_call(int, const double *) { return -1e100; }
