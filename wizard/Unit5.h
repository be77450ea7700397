/*
 * Declares the dialog and the global pointer through which it is reached.
 */
#pragma once
// TForm5: the reconnect dialog.

#include "platform/Controls.h"

class TForm5 : public TForm {
    Q_OBJECT
  public:
    explicit TForm5(QWidget* owner);
    ~TForm5() override;

    QLabel* Label1 = nullptr;
};

extern TForm5* Form5;
