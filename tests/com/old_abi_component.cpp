// SPDX-License-Identifier: Apache-2.0
// A component built for another version of the component interface.

#include "vb/Variant.h"

extern "C" __attribute__((visibility("default"))) int tawqi_component_abi() { return 0; }
extern "C" __attribute__((visibility("default"))) tawqi::vb::Object* tawqi_component_create(
    const char*) {
    return nullptr;
}
