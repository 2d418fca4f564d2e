#pragma once

// Scanned-looking pages made at test time: a sheet of paper in grey levels with codes drawn
// by zxing-cpp's own writer, lines of dark "text", specks, holes and staples, written through
// libtiff as bilevel (either photometric interpretation), grey, palette, RGB, RGBA or JPEG
// pages at the sheet's resolution.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace folioshear::test {

enum class SheetKind { FaxMinIsWhite, BilevelMinIsBlack, Grey, Palette, Rgb, Rgba, Jpeg };

struct Sheet {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;      // row by row, 0 black to 255 white
    double xDpi = 100, yDpi = 100;  // 0: the page names no resolution
    SheetKind kind = SheetKind::Grey;
};

// A sheet of paper of this grey (255: white), A4 at the resolution given.
Sheet PaperSheet(double xDpi = 100, double yDpi = 100, uint8_t paper = 255,
                 SheetKind kind = SheetKind::Grey);

// A code of zxing-cpp's format name ("Code39", "Code128", "QRCode", "DataMatrix") holding
// text, drawn black into the box at (x, y) of w × h pixels before it is turned by
// quarterTurns quarters clockwise about the box's corner (a turned box is h × w).
bool DrawCode(Sheet& sheet, const std::string& format, const std::string& text, int x, int y, int w,
              int h, int quarterTurns = 0);

// A filled box of this grey.
void DrawBox(Sheet& sheet, int x, int y, int w, int h, uint8_t value);
// A filled disc of this grey (a punch hole's shadow).
void DrawDisc(Sheet& sheet, int cx, int cy, int radius, uint8_t value);
// Lines of "text": rows of dark words across the sheet inside its 25-mm margins.
void DrawText(Sheet& sheet, int lines, uint8_t value = 0);

// Writes the sheets as one multi-page file, each as its kind says.
bool WriteSheets(const QString& path, const std::vector<Sheet>& sheets);

}  // namespace folioshear::test
