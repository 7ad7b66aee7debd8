// SPDX-License-Identifier: Apache-2.0
// The helpers every window uses: message boxes, list and text selection, the program's exit,
// the painted background.
#pragma once

#include <cstdint>

#include "forms/Forms.h"
#include "vb/Variant.h"

namespace tawqi {

// A message box titled with the application title, in exactly the style the caller gives.
std::int32_t ShowMessage(const vb::Variant& prompt, const vb::Variant& buttons);

// The value itself, or the 16-bit integer 0 when it is null or empty.
vb::Variant NullToZero(const vb::Variant& value);

// Unloads every open window in the order of the collection, releases the bank object and ends
// the program. Does not return.
[[noreturn]] void ExitApplication();

// Selects the whole text of a text box and gives it the focus; failing steps are skipped.
void SelectAllText(forms::TextBox& control);
// The same without moving the focus, for a box that has it already: typing replaces the text.
void SelectWholeText(forms::TextBox& control);

// Selects the first entry whose item data equals the numeric value of the value's text (item-data
// mode), or whose trimmed, upper-cased text equals the value's (text mode). Returns whether an
// entry was selected; the list's Click runs before it returns.
bool SelectComboItem(forms::ComboBox& list, const vb::Variant& value, bool& itemData);

// A vertical two-colour gradient, one line every DrawWidth scale units, on a surface that keeps
// what is drawn.
void PaintGradient(forms::Surface& surface, std::int32_t topColor, std::int32_t bottomColor);

}  // namespace tawqi
