// Read only by the leak checker of sanitizer builds. fontconfig keeps the patterns
// pango's font map made for the skins' fonts until exit (outside our code, and
// without frame pointers, so only its library name matches). Linked into each
// program that draws text, once.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
