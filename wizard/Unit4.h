#pragma once
// TForm4: the MIDI test dialog.

#include "platform/Controls.h"

class TForm4 : public TForm {
    Q_OBJECT
  public:
    explicit TForm4(QWidget* owner);
    ~TForm4() override;

    QLabel* Label2 = nullptr;
};

extern TForm4* Form4;
