/*
 * Builds the test dialog with an empty, hidden label and registers it in Form4.
 */
#include "wizard/Unit4.h"

TForm4* Form4 = nullptr;

TForm4::TForm4(QWidget* owner) : TForm(owner, 288, 216) {
    Form4 = this;
    setObjectName("Form4");
    Label2 = makeLabel(this, "Label2", 31, 95, 220, 32, QString());
    Label2->hide();
}

TForm4::~TForm4() {
    if (Form4 == this)
        Form4 = nullptr;
}
