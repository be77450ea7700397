// The USB reconnect sequence, run by the main window's hidden Cancel button.

#include "app/Unit1.h"

void TForm1::Button1Click() {
    if (refuseDuringUpload())
        return;
}
