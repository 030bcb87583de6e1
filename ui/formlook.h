// The window's look: fonts, colours, icon, size and placement.
#pragma once

class QFont;
class QWidget;

// Gives the freshly built main window its fonts, colour, icon and size, sizes the self-sizing
// labels to their text, and centres the window on the desktop when it is first shown (or, when it
// is larger than the screen's free area, puts it at that area's top-left corner).
void ApplyFormLook(QWidget *form);

// The window's font: "MS Sans Serif" at 11 pixels, with its substitutes installed.
QFont FormLookFont();

// The height of a line in every list of the window (the drop-down lists and the received-data
// list), in pixels at 96 dpi: the form's list line height at the window font.
constexpr int kListLineHeight = 13;
