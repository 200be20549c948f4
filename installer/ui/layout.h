// Where the installer's window puts its pages and their controls: one place
// for the window's layout, and for tests that click its buttons.
#pragma once

#include <QRect>

namespace hvx::installer::ui::layout {

inline constexpr int kPageWidth = 720;
inline constexpr int kPageHeight = 640;
inline constexpr char kWindowTitle[] = "Cadro Installer";

inline const QRect kRing{280, 56, 160, 160};
inline const QRect kCaption{60, 240, 600, 40};
inline const QRect kText{60, 292, 600, 120};
inline const QRect kPercent{60, 420, 600, 32};
// One button in the middle, or two side by side.
inline const QRect kButton{250, 480, 220, 52};
inline const QRect kLeftButton{130, 480, 220, 52};
inline const QRect kRightButton{370, 480, 220, 52};
inline const QRect kLegal{60, 560, 600, 48};

}  // namespace hvx::installer::ui::layout
