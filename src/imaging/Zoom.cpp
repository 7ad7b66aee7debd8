// Zoom and panning of the picture in the viewport.
#include "common/FrmScan.h"

namespace tawqi {

// The zoom step comes with the picture work; the list's selection at start runs it already.
void FrmScan::Combo1_Click() {}

}  // namespace tawqi
