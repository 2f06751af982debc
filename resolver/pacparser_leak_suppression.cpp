// Read only by the leak checker of sanitizer builds. pacparser allocates a copy
// of the URL inside pacparser_find_proxy that nothing releases; by exit the
// library is closed, so only our frame that called it can name the leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:find_answer\n";
}

// The program writes nothing on standard error, so neither does the checker when
// it used the suppression.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
