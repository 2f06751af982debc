#include "resolver/library_loader.h"

#include <dlfcn.h>

namespace Tesselink::Linux::Resolver {
namespace {

struct LibraryName {
    Library library;
    const char* file_name;
};

constexpr LibraryName kLibraryNames[] = {
    {Library::gio, "libgio-2.0.so.0"},
    {Library::pacparser, "libpacparser.so.1"},
    {Library::pacparser_link, "libpacparser.so"},
    {Library::curl, "libcurl.so.4"},
};

// The program is single-threaded; these change only before it answers.
LibraryOpener g_opener = nullptr;
ReplyHook g_reply_hook = nullptr;
int g_open_count = 0;

}  // namespace

const char* library_file_name(Library library) {
    for (const auto& entry : kLibraryNames) {
        if (entry.library == library) return entry.file_name;
    }
    return "";
}

void* open_library(Library library) {
    const char* name = library_file_name(library);
    void* handle = g_opener != nullptr ? g_opener(name) : ::dlopen(name, RTLD_NOW);
    if (handle != nullptr) ++g_open_count;
    return handle;
}

void close_library(void* handle) {
    if (handle == nullptr) return;
    ::dlclose(handle);
    --g_open_count;
}

int open_library_count() {
    return g_open_count;
}

void set_library_opener(LibraryOpener opener) {
    g_opener = opener;
}

void set_reply_hook(ReplyHook hook) {
    g_reply_hook = hook;
}

void run_reply_hook() {
    if (g_reply_hook != nullptr) g_reply_hook();
}

}  // namespace Tesselink::Linux::Resolver
