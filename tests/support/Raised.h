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

}  // namespace tawqi::test
