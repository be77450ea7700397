#pragma once
// Pictures of the wizard and the two small dialogs, drawn by the program in the style of the main
// window's amplifier panel: black tolex, brushed dark metal with silver piping and screws, chrome
// push buttons with black knurled bezels that glow red while pressed. They are decoration only:
// every text the user reads is a real widget over them.

#include <QIcon>
#include <QImage>

namespace updater {

// The mark engraved into a round button's chrome cap.
enum class RoundGlyph {
    Next, // an arrow pointing right
    Test, // a five-pin MIDI socket
    Ok    // a tick
};

// The wizard's background: `size` is the picture, `visible` the window's client area, which the
// picture may overhang; the frame is drawn round the visible part. The top of the visible part
// is speaker grille cloth, the rest a brushed-metal control plate.
QImage makeWizardBackground(QSize size, QSize visible);

// A dialog's background: a brushed-metal plate in a tolex frame.
QImage makeDialogBackground(QSize size);

// A round push button `size` pixels square, with transparent corners; the pressed look sits
// deeper, darker, and glows red round its edge.
QImage makeRoundButton(int size, RoundGlyph glyph, bool pressed);

// The close glyph of the borderless windows: a small dark disc with a light cross, and a red
// cross while the pointer is over it.
QIcon makeCloseIcon(QSize size);

} // namespace updater
