// SPDX-License-Identifier: Apache-2.0
// The compressed picture's size as the window shows it beside the quality bar.
#pragma once

#include <optional>
#include <string>

#include "vb/Variant.h"

namespace tawqi {

// Whole kilobytes with the locale's digit groups, then " KB"; "" when nothing was measured.
std::string SizeCaption(std::optional<double> kilobytes);
// Over the limit strictly; an unmeasured size counts as 0, as does an empty limit.
bool OverSizeLimit(std::optional<double> kilobytes, const vb::Variant& limitKB);
// What assistive tools add to the readout while it blinks.
inline constexpr const char* kOverTheLimit = "أكبر من الحد المسموح";

}  // namespace tawqi
