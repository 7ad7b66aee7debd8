// The reference lists of the main window.
#include "common/FrmScan.h"

namespace tawqi {

// Filled from the bank object once the sign-in is in place.
void FrmScan::FillCombo() {}

}  // namespace tawqi
