#pragma once

// The one way the resolver opens the libraries it uses only when present: GIO
// for GNOME's settings, pacparser and libcurl for proxy scripts.

namespace Tesselink::Linux::Resolver {

enum class Library {
    gio,             // "libgio-2.0.so.0"
    pacparser,       // "libpacparser.so.1"
    pacparser_link,  // "libpacparser.so", the development link, when the first is missing
    curl,            // "libcurl.so.4"
};

// The file name the library is opened by.
[[nodiscard]] const char* library_file_name(Library library);

// dlopen with RTLD_NOW through the current opener; null when missing or refused.
[[nodiscard]] void* open_library(Library library);
// dlclose of a handle open_library gave; null is ignored.
void close_library(void* handle);
// Handles given out by open_library and not yet closed.
[[nodiscard]] int open_library_count();

// How a file name is opened: dlopen(name, RTLD_NOW) unless replaced. The
// replacement also closes what it opened through close_library's dlclose, so
// it must hand out real handles or null.
using LibraryOpener = void* (*)(const char* file_name);
// Replaces the opener (null restores dlopen). Tests and the test variant only.
void set_library_opener(LibraryOpener opener);

// Called by write_reply before the first byte goes out (null: nothing). Tests
// and the test variant only.
using ReplyHook = void (*)();
void set_reply_hook(ReplyHook hook);
void run_reply_hook();

}  // namespace Tesselink::Linux::Resolver
