/*
 * Repaints the whole client area in one pass, from top to bottom. The background comes first, then
 * the title and the box of lines anchored to the bottom edge, and last either the target or the
 * menu in the space left between them. The order matters because the title's measured height and
 * the box's top edge bound that middle part. Nothing is kept between calls except the item
 * rectangles handed back to the caller, which are rebuilt each time.
 */
#include "shell/window/PicturePainter.h"

#include "res/Lang.h"

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>

namespace qbk {

namespace {

const wxColour kBackground(18, 20, 26);
const wxColour kLinesBox(10, 11, 14);
const wxColour kOlderLine(184, 184, 184);
const wxColour kRingOutline(128, 128, 128);
const wxColour kAim(0, 230, 76);
const wxColour kSelectedBox(255, 194, 41);
const wxColour kItemBox(32, 35, 42);

// Starts from the system's GUI font so the face follows the desktop; only size and weight are
// replaced.
wxFont fontOf(int points, bool bold) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(points);
    font.SetWeight(bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    return font;
}

// Ring 1 is the innermost. Colours change every two rings, so 3 and 4 are red, and anything above
// 8 is white.
wxColour ringColour(int ring) {
    if (ring <= 2) return wxColour(255, 214, 0);
    if (ring <= 4) return wxColour(220, 40, 40);
    if (ring <= 6) return wxColour(30, 110, 230);
    if (ring <= 8) return *wxBLACK;
    return *wxWHITE;
}

std::string statusLine(const Picture& p, const Lang& lang) {
    const std::string gap(6, ' ');
    return lang.format("platform.picture_round", {{"n", p.round}, {"max", p.rounds}}) + gap +
           lang.format("platform.picture_arrows", {{"n", p.arrows}}) + gap +
           lang.format("platform.picture_points", {{"n", p.points}, {"max", p.needed}}) + gap +
           lang.format("platform.picture_total", {{"n", p.total}});
}

} // namespace

void paintPicture(wxDC& dc, wxWindow& window, const ShownPicture& shown, const Lang& lang,
                  bool gameView, std::vector<wxRect>& itemRects) {
    const wxSize client = window.GetClientSize();
    // Scales 1000 units and divides afterwards, so rounding happens once on the final value: at a
    // factor of 1.5, dip(3) is 4.5 and gives 5.
    auto dip = [&](double v) {
        return static_cast<int>(std::lround(window.FromDIP(1000) * v / 1000.0));
    };

    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kBackground));
    dc.DrawRectangle(0, 0, client.x, client.y);
    // Cleared before the early return, so leaving the game view also drops the rectangles of the
    // last menu.
    itemRects.clear();
    if (!gameView) return;

    const Picture& p = shown.picture;
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);

    // Title.
    dc.SetFont(fontOf(24, true));
    dc.SetTextForeground(*wxWHITE);
    const wxString title = wxString::FromUTF8(p.title.empty() ? kProductName : p.title);
    const wxSize titleSize = dc.GetTextExtent(title);
    dc.DrawText(title, (client.x - titleSize.x) / 2, dip(24));
    const int contentTop = dip(24) + titleSize.y + dip(20);

    // The lines box at the bottom.
    dc.SetFont(fontOf(14, false));
    // Measured on a capital and a descender, so each row has the same height whatever its text.
    const int lineHeight = dc.GetTextExtent("Ag").y + dip(4);
    const int count = static_cast<int>(shown.lines.size());
    const int boxHeight = lineHeight * count + dip(24);
    const wxRect box(dip(12), client.y - dip(12) - boxHeight, client.x - 2 * dip(12), boxHeight);
    dc.SetBrush(wxBrush(kLinesBox));
    dc.DrawRoundedRectangle(box, dip(10));
    for (int i = 0; i < count; ++i) {
        dc.SetTextForeground(i == count - 1 ? *wxWHITE : kOlderLine);
        dc.DrawText(wxString::FromUTF8(shown.lines[static_cast<std::size_t>(i)]), box.x + dip(12),
                    box.y + dip(12) + i * lineHeight);
    }

    if (p.game) {
        // The 60 units held back leave room under the target for the aim marker and the status.
        // With contentTop 100, box.y 500 and a factor of 1, s is 340.
        const double s = std::clamp<double>(box.y - dip(60) - contentTop, dip(120), dip(420));
        // The smaller scale wins, so both ranges fit. Vertically there are two ring widths to
        // spare on each side: s 420, yRange 10 and ringWidth 1 give 420 / 24 = 17.5 pixels per
        // unit.
        const double scale = std::min(s / (2.0 * p.yRange + 4.0 * p.ringWidth),
                                      (client.x - dip(48)) / (2.0 * p.xRange));
        const double cx = client.x / 2.0;
        const double cy = contentTop + s / 2.0;
        dc.SetPen(wxPen(kRingOutline, 1));
        // Runs from the outermost ring inwards, because each filled disc covers the middle of the
        // one before; the other way round only the largest would show.
        for (int n = p.rings; n >= 1; --n) {
            dc.SetBrush(wxBrush(ringColour(n)));
            dc.DrawCircle(
                wxPoint(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy))),
                static_cast<int>(std::lround(n * p.ringWidth * scale)));
        }
        const double targetBottom = contentTop + s;
        if (p.aiming) {
            const int ax = static_cast<int>(std::lround(cx + scale * p.x));
            // Subtracted because screen y grows downwards while a positive p.y means above the
            // centre.
            const int ay = static_cast<int>(std::lround(cy - scale * p.y));
            dc.SetPen(wxPen(*wxWHITE, dip(2)));
            dc.SetBrush(wxBrush(kAim));
            dc.DrawCircle(wxPoint(ax, ay), dip(9));
            dc.SetPen(*wxTRANSPARENT_PEN);
            // A small bar below the target repeats the aim's horizontal position. It ends 16 units
            // down, clear of the status text, which starts at 24.
            dc.DrawRectangle(ax - dip(2), static_cast<int>(std::lround(targetBottom)) + dip(2),
                             dip(4), dip(14));
        }
        dc.SetFont(fontOf(16, true));
        dc.SetTextForeground(*wxWHITE);
        const wxString status = wxString::FromUTF8(statusLine(p, lang));
        const wxSize statusSize = dc.GetTextExtent(status);
        dc.DrawText(status, (client.x - statusSize.x) / 2,
                    static_cast<int>(std::lround(targetBottom)) + dip(24));
        return;
    }

    // The menu: a centred column of boxes, stopping above the lines box.
    const int width = std::min(client.x - dip(48), dip(560));
    const int left = (client.x - width) / 2;
    int top = contentTop;
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (std::size_t i = 0; i < p.items.size(); ++i) {
        const bool selected = static_cast<int>(i) == p.selected;
        dc.SetFont(fontOf(18, selected));
        const wxString text = wxString::FromUTF8(p.items[i]);
        const wxSize textSize = dc.GetTextExtent(text);
        const wxRect item(left, top, width, textSize.y + dip(16));
        // Stops before drawing or recording an item that would reach the lines box, so index i in
        // itemRects is still item i, though the list may be shorter than p.items.
        if (item.GetBottom() >= box.y) break;
        dc.SetBrush(wxBrush(selected ? kSelectedBox : kItemBox));
        dc.DrawRoundedRectangle(item, dip(10));
        dc.SetTextForeground(selected ? *wxBLACK : *wxWHITE);
        dc.DrawText(text, left + (width - textSize.x) / 2, top + dip(8));
        itemRects.push_back(item);
        // GetBottom() is the last row inside the rectangle, hence the + 1: top 100 and height 40
        // give bottom 139, and the next item starts at 146 with a 6 pixel gap.
        top = item.GetBottom() + 1 + dip(6);
    }
}

} // namespace qbk
