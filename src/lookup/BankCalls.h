// SPDX-License-Identifier: Apache-2.0
// The bank object's answers as the lookup reads them.
#pragma once

#include <cstdint>
#include <memory>

#include "com/Com.h"
#include "common/Globals.h"
#include "picture/Picture.h"

namespace tawqi {

// One value of the current list: row from 1, column from 0.
inline vb::Variant RecordArray(std::int32_t row, std::int32_t column) {
    return com::Get(BankObj, "RecordArray", {row, column});
}

inline std::int32_t RecordCount() { return com::Get(BankObj, "RecordCount").ToLong(); }

// The picture object a signature call returns.
inline picture::PictureRef AsPicture(const vb::Variant& value) {
    auto pic = std::dynamic_pointer_cast<picture::Picture>(value.ToObject());
    if (!pic) vb::Raise(vb::err::kTypeMismatch);
    return pic;
}

}  // namespace tawqi
