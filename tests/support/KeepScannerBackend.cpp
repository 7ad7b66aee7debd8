// SPDX-License-Identifier: Apache-2.0
// SANE's test backend leaks the buffer of a reader thread it cancels in the middle of a read, and
// libsane unloads the backend at sane_exit, after which the leak checker cannot say whose the
// buffer was. Kept loaded for the test program's life, the backend's own leaks carry its name,
// which lsan.supp lets be. Linked into the test programs of the sanitizer build only.
#include <dlfcn.h>

#include <string>

namespace {

const bool kept = [] {
    // Backends live in sane/ beside the system's libraries, which libc's own folder names.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&dlopen), &info) || !info.dli_fname) return false;
    std::string folder(info.dli_fname);
    folder.erase(folder.rfind('/') + 1);
    return dlopen((folder + "sane/libsane-test.so.1").c_str(), RTLD_LAZY | RTLD_NODELETE) !=
           nullptr;
}();

}  // namespace
