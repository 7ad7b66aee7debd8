// SPDX-License-Identifier: Apache-2.0
// The module Common_Dialog_Box: the open-file dialog as the program calls it.
#pragma once

#include <string>

#include "forms/Forms.h"

namespace tawqi {

// The chosen file's full path, or "" when the operator cancelled or the dialog failed. The
// filter is "name|patterns|name|patterns" and is turned in place into the dialog's NUL-separated
// form.
std::string ShowOpenDialog(forms::Form& owner, std::string& filter, std::string& title,
                           std::string& initialDir);

}  // namespace tawqi
