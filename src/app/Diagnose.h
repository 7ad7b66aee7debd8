// SPDX-License-Identifier: Apache-2.0
// What this desk would use, and where each value comes from, for the administrator: printed
// without a display and without changing anything.
#pragma once

#include <ostream>
#include <string_view>

namespace tawqi {

// 0 when the database the desk would open answers, 1 when it does not.
int Diagnose(std::ostream& out, std::string_view version);

}  // namespace tawqi
