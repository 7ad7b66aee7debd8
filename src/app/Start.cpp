// The bank connection and the sign-in.
#include "common/FrmScan.h"

namespace tawqi {

// The connection and the login dialog come with the sign-in work; until then the window opens
// without them.
void FrmScan::Start() {}

}  // namespace tawqi
