// SPDX-License-Identifier: Apache-2.0
// libjpeg's own interface, where a picture is read or written a row at a time: its failures
// jump back to the call that set the work going, and it says nothing on the terminal.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

namespace tawqi::picture {

// No object with a destructor may live between setjmp(back) and the library's calls.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] inline void JpegJumpBack(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->back, 1);
}

inline void JpegQuiet(j_common_ptr) {}

// The error manager to give the library's object, before its first call.
inline jpeg_error_mgr* JpegFailureManager(JpegFailure& failure) {
    jpeg_error_mgr* manager = jpeg_std_error(&failure.manager);
    manager->error_exit = JpegJumpBack;
    manager->output_message = JpegQuiet;
    return manager;
}

}  // namespace tawqi::picture
