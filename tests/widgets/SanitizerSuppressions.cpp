// Fontconfig keeps its font caches for the life of the process and never frees them: not our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
