// SPDX-License-Identifier: Apache-2.0
// The error a statement raised; a test failure when it raised none.
#pragma once

#include <gtest/gtest.h>

#include "vb/Error.h"

namespace tawqi::test {

template <class Statement>
vb::VbError Raised(Statement&& statement) {
    try {
        statement();
    } catch (const vb::VbError& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return vb::VbError(0, {});
}

// The number of the error a statement raises, 0 when it raises none.
template <class Statement>
int ErrorNumber(Statement&& statement) {
    try {
        statement();
    } catch (const vb::VbError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace tawqi::test
