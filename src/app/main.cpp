#include "common/FrmScan.h"
#include "forms/Forms.h"

int main(int argc, char** argv) {
    tawqi::forms::Runtime runtime(argc, argv);
    return runtime.Run(tawqi::frmScan());
}
