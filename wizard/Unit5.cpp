/*
 * Builds a one-label dialog whose placeholder text callers replace through the public Label1.
 */
#include "wizard/Unit5.h"

TForm5* Form5 = nullptr;

TForm5::TForm5(QWidget* owner) : TForm(owner, 282, 212) {
    Form5 = this;
    setObjectName("Form5");
    Label1 = makeLabel(this, "Label1", 23, 14, 230, 120, "test");
}

TForm5::~TForm5() {
    if (Form5 == this)
        Form5 = nullptr;
}
