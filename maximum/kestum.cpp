// kestum: the largest of an array of doubles, stdcall, and the library's
// entry routine.

extern "C" {

// The loader's entry point, also exported: TRUE for every call.
int __stdcall DllMain(void *, unsigned long, void *) { return 1; }

}  // extern "C"
