// SPDX-License-Identifier: Apache-2.0
// One field of a file as its column's value: numbers, dates and flags read strictly, text kept
// as written.
#pragma once

#include <optional>
#include <string>

#include "admin/ImportTables.h"

namespace tawqi::admin::importer {

// The field as the column's value, or the reason it is not one.
std::optional<Value> Convert(const Column& col, const std::string& text, std::string& reason);

}  // namespace tawqi::admin::importer
