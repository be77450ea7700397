/*
 * Declares a form whose label and button are public, so other code drives them directly.
 */
#pragma once
// TForm3: the welcome wizard.

#include "platform/Controls.h"

class QPushButton;

class TForm3 : public TForm {
    Q_OBJECT
  public:
    explicit TForm3(QWidget* owner);
    ~TForm3() override;

    QLabel* Label3 = nullptr;
    QPushButton* ResetStartup = nullptr;
};

extern TForm3* Form3;
